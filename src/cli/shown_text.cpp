#include "shown_text.h"

#include <cstdio>

#include "lengths.h"

namespace {

std::string escape(const char* format, unsigned code)
{
    char text[8];
    std::snprintf(text, sizeof text, format, code);
    return text;
}

std::string escaped_byte(unsigned char byte)
{
    switch (byte) {
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return escape("\\x%02x", byte);
    }
}

bool is_control(char32_t c, bool keep_line_feeds)
{
    return (c < 0x20 && !(keep_line_feeds && c == '\n')) || c == 0x7F;
}

// The C1 controls, U+0080 to U+009F.
bool is_c1_control(char32_t c)
{
    return c >= 0x80 && c <= 0x9F;
}

std::string shown(std::string_view text, bool keep_line_feeds)
{
    std::string shown;
    std::size_t at = 0;
    synthesis::for_each_code_point(text, [&](const synthesis::CodePoint c) {
        const std::string_view character = text.substr(at, c.bytes);
        at += c.bytes;
        const bool malformed = c.bytes == 1 && c.value == synthesis::replacement_character;
        if (is_c1_control(c.value))
            shown += escape("\\u%04x", static_cast<unsigned>(c.value));
        else if (malformed || is_control(c.value, keep_line_feeds))
            shown += escaped_byte(static_cast<unsigned char>(character.front()));
        else
            shown += character;
    });
    return shown;
}

}  // namespace

std::string shown_escaped(std::string_view text)
{
    return shown(text, false);
}

std::string shown_lines(std::string_view text)
{
    return shown(text, true);
}
