#include "service_addresses.h"

#include <array>
#include <cstring>

namespace synthesis {

const HttpHeaders headers = {
    {"user-agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/80.0.3987.149 Safari/537.36"},
};

namespace {

// Each byte's encoding, padded to three characters, and how many of them count.
struct EncodedByte {
    char text[3];
    unsigned char length;
};

using EncodingTable = std::array<EncodedByte, 256>;

// ASCII letters and digits and the `kept` marks stand for themselves, every other byte is %XX.
constexpr EncodingTable table_keeping(std::string_view kept)
{
    constexpr char hex[] = "0123456789ABCDEF";
    EncodingTable table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const bool kept_mark = byte < 128 && kept.find(static_cast<char>(byte)) != kept.npos;
        const bool plain =
            (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || kept_mark;
        table[byte] = plain ? EncodedByte{{static_cast<char>(byte), 0, 0}, 1}
                            : EncodedByte{{'%', hex[byte >> 4], hex[byte & 0x0F]}, 3};
    }
    return table;
}

constexpr EncodingTable short_text_table = table_keeping("_.-/");
constexpr EncodingTable rfc3986_table = table_keeping("-_.~");

std::string encode(std::string_view text, const EncodingTable& table)
{
    // Sized for the worst case, three characters a byte, and cut back at the end. Each byte's
    // entry is copied whole and the end moves on by as many characters as count, so the loop
    // has neither a branch nor a capacity check.
    std::string encoded(text.size() * 3, '\0');
    char* out = encoded.data();
    for (const char c : text) {
        const EncodedByte& byte = table[static_cast<unsigned char>(c)];
        std::memcpy(out, byte.text, sizeof byte.text);
        out += byte.length;
    }
    encoded.resize(static_cast<std::size_t>(out - encoded.data()));
    return encoded;
}

std::string https_url(const std::string& host, const std::string& path_and_query)
{
    return "https://" + host + path_and_query;
}

}  // namespace

std::string percent_encode(std::string_view text)
{
    return encode(text, short_text_table);
}

std::string percent_encode_rfc3986(std::string_view text)
{
    return encode(text, rfc3986_table);
}

std::string gateway_url(const ClientConfig& config, const std::string& path_and_query)
{
    return https_url(config.gateway_host, path_and_query);
}

// The appkey and token are encoded like the text, so that a "&" or "#" typed into them
// cannot add or cut query parameters; ordinary values come out unchanged.
std::string credentials_query(const std::string& appkey, const std::string& token)
{
    return "appkey=" + percent_encode(appkey) + "&token=" + percent_encode(token);
}

std::string submission_url(const ClientConfig& config)
{
    return gateway_url(config, "/rest/v1/tts/async");
}

std::string poll_url(const std::string& url, const std::string& appkey, const std::string& token,
                     const std::string& task_id, const std::string& request_id)
{
    // Every value is encoded so that none of them can add or cut query parameters;
    // the service's ids and ordinary credentials come out unchanged.
    return url + "?appkey=" + percent_encode(appkey) + "&task_id=" + percent_encode(task_id) +
           "&token=" + percent_encode(token) + "&request_id=" + percent_encode(request_id);
}

std::string meta_url(const std::string& meta_host, const std::string& query)
{
    return https_url(meta_host, "/?" + query);
}

}  // namespace synthesis
