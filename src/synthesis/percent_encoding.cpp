#include "percent_encoding.h"

#include <array>
#include <cstring>

namespace synthesis {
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

}  // namespace

std::string percent_encode(std::string_view text)
{
    return encode(text, short_text_table);
}

std::string percent_encode_rfc3986(std::string_view text)
{
    return encode(text, rfc3986_table);
}

}  // namespace synthesis
