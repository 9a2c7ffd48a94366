#include "lengths.h"

#include <utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace synthesis {

// Eight bytes at a time, the sum of the bytes' marks taken by one multiplication: the cutter and
// the cost line count whole texts with it.
std::size_t code_points(std::string_view text)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    std::size_t continuations = 0;
    std::size_t at = 0;
    for (; text.size() - at >= sizeof(std::uint64_t); at += sizeof(std::uint64_t)) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + at, sizeof w);
        // 10xxxxxx: the high bit set, the one below it clear.
        const std::uint64_t marks = w & ~(w << 1) & highs;
        continuations += static_cast<std::size_t>(((marks >> 7) * ones) >> 56);
    }
    for (; at < text.size(); ++at)
        continuations += !starts_code_point(text[at]);
    return text.size() - continuations;
}

CodePoint code_point_at(std::string_view text, std::size_t at)
{
    // No sequence is longer than four bytes; what follows them does not change what they are.
    const char* const begin = text.data() + at;
    const char* const end = begin + std::min<std::size_t>(4, text.size() - at);
    if (utf8::find_invalid(begin, end) == begin)
        return {replacement_character, 1};
    const char* after = begin;
    const char32_t value = utf8::unchecked::next(after);
    return {value, static_cast<std::size_t>(after - begin)};
}

namespace {

// Where the cut falls: the start of the character after the first `limit`, or the end.
std::size_t cut_after_code_points(const std::string& text, std::size_t limit)
{
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at)
        if (starts_code_point(text[at]) && seen++ == limit)
            return at;
    return text.size();
}

// Where the cut falls: the start of the character that would pass `limit` bytes, or the end.
std::size_t cut_within_bytes(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    std::size_t end = limit;
    while (end > 0 && !starts_code_point(text[end]))
        --end;
    return end;
}

}  // namespace

std::string shortened(std::string text, std::size_t limit, Counting counting, std::string_view mark)
{
    const std::size_t cut =
        counting == Counting::bytes ? cut_within_bytes(text, limit) : cut_after_code_points(text, limit);
    if (cut == text.size())
        return text;
    text.resize(cut);
    return text.append(mark);
}

std::string size_text(std::size_t bytes)
{
    if (bytes >= (std::size_t{1} << 30) && bytes % (std::size_t{1} << 30) == 0)
        return std::to_string(bytes >> 30) + " GB";
    return std::to_string(bytes >> 20) + " MB";
}

}  // namespace synthesis
