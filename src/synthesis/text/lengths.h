// Lengths as the service and the user count them: a UTF-8 text's code points, a text cut to a
// length without breaking a character, and a size in bytes in words.
#pragma once

#include <utf8.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace synthesis {

// Whether a UTF-8 byte begins a code point (it is not a continuation byte).
constexpr bool starts_code_point(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

// Code points of a UTF-8 text (a malformed byte counts as one): the length the service's limits count.
std::size_t code_points(std::string_view text);

inline constexpr char32_t replacement_character = 0xfffd;

// One character of a UTF-8 text and the bytes it takes.
struct CodePoint {
    char32_t value;
    std::size_t bytes;
};

// UTF-8 is validated and read by these three, through utfcpp. A byte that begins no well-formed
// sequence (a stray continuation byte, or a sequence cut short, overlong, of a surrogate or past
// U+10FFFF) is malformed; read as a character, it stands alone: U+FFFD, one byte.

// Calls `valid(std::string_view)` for each longest well-formed stretch of `text` and
// `malformed(unsigned char)` for each malformed byte, in the order they come.
template <typename Valid, typename Malformed>
void for_each_stretch(std::string_view text, Valid&& valid, Malformed&& malformed)
{
    while (!text.empty()) {
        const std::size_t stretch = std::min(utf8::find_invalid(text), text.size());
        if (stretch > 0)
            valid(text.substr(0, stretch));
        if (stretch == text.size())
            return;
        malformed(static_cast<unsigned char>(text[stretch]));
        text.remove_prefix(stretch + 1);
    }
}

// Calls `each(CodePoint)` for the characters of `text` in order. Each well-formed stretch is
// validated once and then decoded, so a long text costs little more than decoding it.
template <typename Each>
void for_each_code_point(std::string_view text, Each&& each)
{
    for_each_stretch(
        text,
        [&each](std::string_view stretch) {
            for (const char* at = stretch.data(); at != stretch.data() + stretch.size();) {
                const char* const start = at;
                const char32_t value = utf8::unchecked::next(at);
                each(CodePoint{value, static_cast<std::size_t>(at - start)});
            }
        },
        [&each](unsigned char) {
            each(CodePoint{replacement_character, 1});
        });
}

// The character that starts at byte `at` of `text` (at < text.size()).
CodePoint code_point_at(std::string_view text, std::size_t at);

// What the limit of a cut counts: characters, as a dialog shows them, or bytes, where a store
// bounds its size (the run log's record, a file name).
enum class Counting { code_points, bytes };

// `text` cut to at most `limit` code points or bytes, never inside a character, with `mark` where
// it was cut; the mark is not counted.
std::string shortened(std::string text, std::size_t limit, Counting counting = Counting::code_points,
                      std::string_view mark = "…");

// A size in the largest whole unit: "64 MB", "2 GB".
std::string size_text(std::size_t bytes);

}  // namespace synthesis
