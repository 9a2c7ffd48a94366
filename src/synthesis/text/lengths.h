// Lengths as the service and the user count them: a UTF-8 text's code points, a text cut to a
// length without breaking a character, and a size in bytes in words.
#pragma once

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

// `text` cut to at most `limit` code points, with "…" where it was cut; never inside a character.
std::string shortened(std::string text, std::size_t limit);
// `text` cut to at most `limit` bytes at a character's boundary, "…" marking the cut.
std::string shortened_to_bytes(std::string text, std::size_t limit);

// A size in the largest whole unit: "64 MB", "2 GB".
std::string size_text(std::size_t bytes);

}  // namespace synthesis
