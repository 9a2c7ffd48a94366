#include "shown_text.h"

#include <algorithm>
#include <cstdio>
#include <utf8.h>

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

bool is_control(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

// U+0080 to U+009F, in UTF-8 0xC2 and a second byte 0x80 to 0x9F.
bool starts_c1_control(std::string_view text)
{
    return text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xC2 &&
           static_cast<unsigned char>(text[1]) <= 0x9F;
}

// `valid` is UTF-8 throughout.
void append_escaping_controls(std::string& shown, std::string_view valid, bool keep_line_feeds)
{
    while (!valid.empty()) {
        const auto byte = static_cast<unsigned char>(valid.front());
        if (starts_c1_control(valid)) {
            shown += escape("\\u%04x", static_cast<unsigned char>(valid[1]));
            valid.remove_prefix(2);
            continue;
        }
        if (is_control(byte) && !(keep_line_feeds && byte == '\n'))
            shown += escaped_byte(byte);
        else
            shown += valid.front();
        valid.remove_prefix(1);
    }
}

std::string shown(std::string_view text, bool keep_line_feeds)
{
    std::string shown;
    while (!text.empty()) {
        const std::size_t valid = std::min(utf8::find_invalid(text), text.size());
        append_escaping_controls(shown, text.substr(0, valid), keep_line_feeds);
        if (valid == text.size())
            break;
        shown += escaped_byte(static_cast<unsigned char>(text[valid]));
        text.remove_prefix(valid + 1);
    }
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
