#include "tts_records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "lengths.h"

namespace synthesis {

using nlohmann::ordered_json;

TtsHeader::TtsHeader(std::string appkey, std::string token) : appkey(std::move(appkey)), token(std::move(token)) {}

ordered_json TtsHeader::tojson() const
{
    return ordered_json::object({{"appkey", appkey}, {"token", token}});
}

TtsContext::TtsContext(std::string device_id) : device_id(std::move(device_id)) {}

ordered_json TtsContext::tojson() const
{
    return ordered_json::object({{"device_id", device_id}});
}

TtsRequest::TtsRequest(std::string voice, int sample_rate, std::string format, bool enable_subtitle, std::string text)
    : voice(std::move(voice)), sample_rate(sample_rate), format(std::move(format)), enable_subtitle(enable_subtitle),
      text(std::move(text))
{}

ordered_json TtsRequest::tojson() const
{
    return ordered_json::object({{"voice", voice},
                                 {"sample_rate", sample_rate},
                                 {"format", format},
                                 {"enable_subtitle", enable_subtitle},
                                 {"text", text}});
}

TtsPayload::TtsPayload(bool enable_notify, std::string notify_url, TtsRequest tts_request)
    : enable_notify(enable_notify), notify_url(std::move(notify_url)), tts_request(std::move(tts_request))
{}

ordered_json TtsPayload::tojson() const
{
    return ordered_json::object(
        {{"enable_notify", enable_notify}, {"notify_url", notify_url}, {"tts_request", tts_request.tojson()}});
}

TtsBody::TtsBody(TtsHeader tts_header, TtsContext tts_context, TtsPayload tts_payload)
    : tts_header(std::move(tts_header)), tts_context(std::move(tts_context)), tts_payload(std::move(tts_payload))
{}

ordered_json TtsBody::tojson() const
{
    return ordered_json::object(
        {{"header", tts_header.tojson()}, {"context", tts_context.tojson()}, {"payload", tts_payload.tojson()}});
}

namespace {

bool stands_for_itself(unsigned char b)
{
    return b >= 0x20 && b <= 0x7e && b != '"' && b != '\\';
}

// The letter of a two-character escape, or 0 when `b` has none.
char short_escape(unsigned char b)
{
    switch (b) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '\b':
        return 'b';
    case '\f':
        return 'f';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '\t':
        return 't';
    default:
        return 0;
    }
}

// "00" to "ff": two digits a lookup, so an escape costs two lookups rather than four.
constexpr auto hex_pairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (std::size_t i = 0; i < 256; ++i) {
        pairs[2 * i] = digits[i >> 4];
        pairs[2 * i + 1] = digits[i & 0xf];
    }
    return pairs;
}();

char* write_unit_escape(char* out, char32_t unit)
{
    out[0] = '\\';
    out[1] = 'u';
    std::memcpy(out + 2, &hex_pairs[2 * ((unit >> 8) & 0xff)], 2);
    std::memcpy(out + 4, &hex_pairs[2 * (unit & 0xff)], 2);
    return out + 6;
}

char* write_code_point_escape(char* out, char32_t code_point)
{
    if (code_point <= 0xffff)
        return write_unit_escape(out, code_point);
    const char32_t offset = code_point - 0x10000;
    out = write_unit_escape(out, 0xd800 + (offset >> 10));
    return write_unit_escape(out, 0xdc00 + (offset & 0x3ff));
}

// Escapes into a block on the stack and appends whole blocks: one append per character would
// cost more than the escaping itself.
void append_string(std::string& out, const std::string& text)
{
    constexpr std::size_t block_size = 4096;
    constexpr std::size_t longest_escape = 12;  // a surrogate pair
    char block[block_size + longest_escape];
    char* w = block;

    // Chinese, three bytes a character, takes six. The room after it keeps the closing quote and
    // brackets that follow a long text from moving the whole body to a larger buffer.
    constexpr std::size_t room_after = 256;
    out.reserve(out.size() + 2 * text.size() + room_after);
    out += '"';
    for_each_code_point(text, [&](const CodePoint c) {
        if (w - block >= static_cast<std::ptrdiff_t>(block_size)) {
            out.append(block, w);
            w = block;
        }
        if (c.value >= 0x80) {
            w = write_code_point_escape(w, c.value);
        } else if (stands_for_itself(static_cast<unsigned char>(c.value))) {
            *w++ = static_cast<char>(c.value);
        } else if (const char letter = short_escape(static_cast<unsigned char>(c.value))) {
            *w++ = '\\';
            *w++ = letter;
        } else {
            w = write_unit_escape(w, c.value);
        }
    });
    out.append(block, w);
    out += '"';
}

template <typename Integer>
void append_integer(std::string& out, Integer value)
{
    char digits[24];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
    out.append(digits, result.ptr);
}

void append_value(std::string& out, const ordered_json& value)
{
    switch (value.type()) {
    case ordered_json::value_t::object: {
        out += '{';
        const char* separator = "";
        for (const auto& member : value.items()) {
            out += separator;
            append_string(out, member.key());
            out += ": ";
            append_value(out, member.value());
            separator = ", ";
        }
        out += '}';
        break;
    }
    case ordered_json::value_t::array: {
        out += '[';
        const char* separator = "";
        for (const auto& element : value) {
            out += separator;
            append_value(out, element);
            separator = ", ";
        }
        out += ']';
        break;
    }
    case ordered_json::value_t::string:
        append_string(out, value.get_ref<const std::string&>());
        break;
    case ordered_json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case ordered_json::value_t::number_integer:
        append_integer(out, value.get<std::int64_t>());
        break;
    case ordered_json::value_t::number_unsigned:
        append_integer(out, value.get<std::uint64_t>());
        break;
    case ordered_json::value_t::null:
        out += "null";
        break;
    default:
        out += value.dump();
        break;
    }
}

}  // namespace

std::string ascii_json_text(const ordered_json& value)
{
    std::string out;
    append_value(out, value);
    return out;
}

}  // namespace synthesis
