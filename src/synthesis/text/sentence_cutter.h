// Cutting a long text at the ideographic full stop "。" into chunks small enough for one
// short-text request each. Texts are UTF-8 and lengths count code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace synthesis {

// Texts shorter than this many code points go to the short-text interface in one request; a
// longer one is cut into chunks of this length.
inline constexpr std::size_t short_text_limit = 300;

// True when the UTF-8 text `s` holds a character other than the 29 white-space code points
// U+0009-000D, U+001C-001F, U+0020, U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029,
// U+202F, U+205F and U+3000. A malformed byte is not white space, so it makes `s` not empty.
bool not_empty(std::string_view s);

// Removes CR, LF and TAB everywhere, splits at "。", keeps the pieces `not_empty` accepts
// (untrimmed) and groups them, in order, into chunks: a sentence joins the current chunk while
// the chunk's sentences add up to at most `length` code points (full stops not counted), so a
// longer sentence stands alone. Each chunk is its sentences, each followed by "。".
// Malformed UTF-8 is taken byte by byte; a byte that is not a continuation byte counts as one.
std::vector<std::string> cut_text(std::string_view text, std::size_t length);

// The sentences `cut_text` finds, each cleaned and followed by "。" as in a chunk, one by one.
std::vector<std::string> cut_sentences(std::string_view text);

}  // namespace synthesis
