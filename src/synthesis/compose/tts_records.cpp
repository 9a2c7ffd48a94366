#include "tts_records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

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

constexpr char32_t replacement_character = 0xfffd;

struct Decoded {
    char32_t code_point;
    std::size_t bytes;  // 0: the byte at the start is not part of a well-formed sequence
};

bool in_range(unsigned char b, unsigned char low, unsigned char high)
{
    return b >= low && b <= high;
}

bool is_continuation(unsigned char b)
{
    return in_range(b, 0x80, 0xbf);
}

char32_t three_byte_code_point(const unsigned char* p)
{
    return static_cast<char32_t>(((p[0] & 0x0f) << 12) | ((p[1] & 0x3f) << 6) | (p[2] & 0x3f));
}

// The bulk of a Chinese text: a three-byte sequence whose lead byte allows any continuation
// bytes (E0 and ED narrow the second byte's range, and are left to `decode_utf8`).
bool is_plain_three_byte(const unsigned char* p, const unsigned char* end)
{
    return end - p >= 3 && in_range(p[0], 0xe1, 0xef) && p[0] != 0xed && is_continuation(p[1]) && is_continuation(p[2]);
}

// One well-formed UTF-8 sequence at the start of [p, end): no overlong forms, no surrogates,
// nothing above U+10FFFF. Each length written out, as this runs once a character.
Decoded decode_utf8(const unsigned char* p, const unsigned char* end)
{
    const unsigned char lead = p[0];
    const auto available = static_cast<std::size_t>(end - p);
    if (in_range(lead, 0xc2, 0xdf) && available >= 2 && is_continuation(p[1])) {
        return {static_cast<char32_t>(((lead & 0x1f) << 6) | (p[1] & 0x3f)), 2};
    }
    if (in_range(lead, 0xe0, 0xef) && available >= 3 && is_continuation(p[2])) {
        const unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
        const unsigned char high = lead == 0xed ? 0x9f : 0xbf;
        if (in_range(p[1], low, high)) {
            return {three_byte_code_point(p), 3};
        }
    }
    if (in_range(lead, 0xf0, 0xf4) && available >= 4 && is_continuation(p[2]) && is_continuation(p[3])) {
        const unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
        if (in_range(p[1], low, high)) {
            return {static_cast<char32_t>(((lead & 0x07) << 18) | ((p[1] & 0x3f) << 12) | ((p[2] & 0x3f) << 6) |
                                          (p[3] & 0x3f)),
                    4};
        }
    }
    return {replacement_character, 0};
}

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
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        if (w - block >= static_cast<std::ptrdiff_t>(block_size)) {
            out.append(block, w);
            w = block;
        }
        const unsigned char b = *p;
        if (is_plain_three_byte(p, end)) {
            w = write_unit_escape(w, three_byte_code_point(p));
            p += 3;
        } else if (b >= 0x80) {
            const Decoded decoded = decode_utf8(p, end);
            w = write_code_point_escape(w, decoded.code_point);
            p += decoded.bytes == 0 ? 1 : decoded.bytes;
        } else if (stands_for_itself(b)) {
            const auto* const run_end = p + std::min<std::size_t>(end - p, block + block_size - w);
            const auto* const run = p;
            while (p < run_end && stands_for_itself(*p))
                ++p;
            std::memcpy(w, run, static_cast<std::size_t>(p - run));
            w += p - run;
        } else if (const char letter = short_escape(b)) {
            *w++ = '\\';
            *w++ = letter;
            ++p;
        } else {
            w = write_unit_escape(w, b);
            ++p;
        }
    }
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
