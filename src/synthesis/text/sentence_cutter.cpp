#include "sentence_cutter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "lengths.h"

namespace synthesis {

namespace {

constexpr std::string_view full_stop = "\u3002";  // E3 80 82, which valid UTF-8 holds inside no other character

// The white-space characters outside ASCII, as UTF-8.
constexpr std::string_view wide_white_space[] = {
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

bool is_ascii_white_space(unsigned char b)
{
    return (b >= 0x09 && b <= 0x0d) || (b >= 0x1c && b <= 0x20);
}

// Byte length of the white-space character that `s` starts with, or 0 when it starts with another.
std::size_t leading_white_space(std::string_view s)
{
    const auto first = static_cast<unsigned char>(s.front());
    if (first < 0x80)
        return is_ascii_white_space(first) ? 1 : 0;
    if (first != 0xc2 && first != 0xe1 && first != 0xe2 && first != 0xe3)
        return 0;  // no white space starts so
    const auto match = std::find_if(std::begin(wide_white_space), std::end(wide_white_space),
                                    [s](std::string_view w) { return s.starts_with(w); });
    return match == std::end(wide_white_space) ? 0 : match->size();
}

bool is_removed(char c)
{
    return c == '\r' || c == '\n' || c == '\t';
}

// Eight bytes at once: the stretches between full stops and line breaks are only counted.
namespace machine_word {

constexpr std::uint64_t ones = 0x0101010101010101;
constexpr std::uint64_t highs = 0x8080808080808080;
constexpr std::size_t size = sizeof(std::uint64_t);

// The first byte in the lowest bits, whatever the machine's byte order.
std::uint64_t load(const char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, size);
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap64(w);
    return w;
}

// The high bit of each byte below `limit` (at most 0x80). Bytes above the first such byte may
// be marked falsely; the first one marked is always right.
std::uint64_t bytes_below(std::uint64_t w, unsigned limit)
{
    return (w - ones * limit) & ~w & highs;
}

std::uint64_t bytes_equal(std::uint64_t w, unsigned char b)
{
    return bytes_below(w ^ (ones * b), 1);
}

// How many bytes of `w` come before the first that may matter to the cutter: a full stop's lead
// byte or a control character, among them CR, LF and TAB.
std::size_t plain_prefix(std::uint64_t w)
{
    const std::uint64_t marked =
        bytes_equal(w, static_cast<unsigned char>(full_stop.front())) | bytes_below(w, '\r' + 1);
    return marked == 0 ? size : static_cast<std::size_t>(std::countr_zero(marked)) / 8;
}

}  // namespace machine_word

// A sentence as a span of the input with its length in code points once CR, LF and TAB are gone.
struct Sentence {
    std::size_t begin;
    std::size_t end;
    std::size_t code_points;
    bool holds_removed;  // whether the span still holds CR, LF or TAB
};

// Byte length of the full stop at `at`, with any CR, LF and TAB between its bytes, or 0 when
// none starts there. Skipping those bytes while matching gives the split of the cleaned text,
// also where a line break stands inside a malformed full stop.
std::size_t full_stop_at(std::string_view text, std::size_t at)
{
    if (text[at] != full_stop.front())
        return 0;
    std::size_t i = at + 1;
    for (const char expected : full_stop.substr(1)) {
        while (i < text.size() && is_removed(text[i]))
            ++i;
        if (i == text.size() || text[i] != expected)
            return 0;
        ++i;
    }
    return i - at;
}

// `not_empty` of `raw` once CR, LF and TAB are gone, without copying it: white space is matched
// on a window of the next kept bytes. Testing `raw` itself would not do, as in malformed text a
// line break can stand between the bytes of what becomes a white-space character.
bool not_empty_once_cleaned(std::string_view raw)
{
    constexpr std::size_t longest = 3;  // bytes of the longest white-space character
    std::size_t i = 0;
    for (;;) {
        char window[longest];
        std::size_t window_end[longest];
        std::size_t kept = 0;
        for (std::size_t j = i; j < raw.size() && kept < longest; ++j) {
            if (is_removed(raw[j]))
                continue;
            window[kept] = raw[j];
            window_end[kept] = j + 1;
            ++kept;
        }
        if (kept == 0)
            return false;
        const std::size_t white = leading_white_space({window, kept});
        if (white == 0)
            return true;
        i = window_end[white - 1];
    }
}

// The first pass: reads the text once and finds the sentences, without copying. A sentence's
// code points are counted once it is found, less its CR, LF and TAB, one byte each.
std::vector<Sentence> find_sentences(std::string_view text)
{
    std::vector<Sentence> sentences;
    std::size_t begin = 0;
    std::size_t removed = 0;
    auto close_piece = [&](std::size_t end, std::size_t next) {
        const std::string_view span = text.substr(begin, end - begin);
        if (not_empty_once_cleaned(span)) {
            sentences.push_back({begin, end, code_points(span) - removed, removed > 0});
        }
        begin = next;
        removed = 0;
    };

    std::size_t i = 0;
    while (i < text.size()) {
        if (text.size() - i >= machine_word::size) {
            const std::size_t plain = machine_word::plain_prefix(machine_word::load(text.data() + i));
            i += plain;
            if (plain == machine_word::size)
                continue;
        }
        if (const std::size_t stop = full_stop_at(text, i)) {
            close_piece(i, i + stop);
            i += stop;
            continue;
        }
        removed += is_removed(text[i]);
        ++i;
    }
    close_piece(text.size(), text.size());
    return sentences;
}

// Position of the first CR, LF or TAB in `span`, or its size when there is none.
std::size_t find_removed(std::string_view span)
{
    std::size_t i = 0;
    while (span.size() - i >= machine_word::size &&
           machine_word::bytes_below(machine_word::load(span.data() + i), '\r' + 1) == 0) {
        i += machine_word::size;
    }
    while (i < span.size() && !is_removed(span[i]))
        ++i;
    return i;
}

void append_without_removed(std::string& out, std::string_view span)
{
    while (!span.empty()) {
        const std::size_t removed = find_removed(span);
        out.append(span.substr(0, removed));
        span.remove_prefix(std::min(span.size(), removed + 1));
    }
}

std::string join_with_full_stops(std::string_view text, const std::vector<Sentence>& sentences, std::size_t first,
                                 std::size_t last)
{
    std::string chunk;
    chunk.reserve(sentences[last - 1].end - sentences[first].begin + (last - first) * full_stop.size());
    for (std::size_t k = first; k < last; ++k) {
        const Sentence& s = sentences[k];
        const std::string_view span = text.substr(s.begin, s.end - s.begin);
        if (s.holds_removed) {
            append_without_removed(chunk, span);
        } else {
            chunk.append(span);
        }
        chunk.append(full_stop);
    }
    return chunk;
}

}  // namespace

bool not_empty(std::string_view s)
{
    while (!s.empty()) {
        const std::size_t white = leading_white_space(s);
        if (white == 0)
            return true;
        s.remove_prefix(white);
    }
    return false;
}

std::vector<std::string> cut_text(std::string_view text, std::size_t length)
{
    const std::vector<Sentence> sentences = find_sentences(text);
    std::vector<std::string> chunks;
    std::size_t first = 0;
    std::size_t running = 0;
    for (std::size_t k = 0; k < sentences.size(); ++k) {
        if (k > first && running + sentences[k].code_points > length) {
            chunks.push_back(join_with_full_stops(text, sentences, first, k));
            first = k;
            running = 0;
        }
        running += sentences[k].code_points;
    }
    if (first < sentences.size())
        chunks.push_back(join_with_full_stops(text, sentences, first, sentences.size()));
    return chunks;
}

std::vector<std::string> cut_sentences(std::string_view text)
{
    const std::vector<Sentence> sentences = find_sentences(text);
    std::vector<std::string> cut;
    cut.reserve(sentences.size());
    for (std::size_t k = 0; k < sentences.size(); ++k)
        cut.push_back(join_with_full_stops(text, sentences, k, k + 1));
    return cut;
}

}  // namespace synthesis
