// The chunks re-joined must be exactly the cleaned text's sentences, each with its full stop,
// and no chunk of several sentences may exceed the limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sentence_cutter.h"

namespace {

const std::string_view full_stop = "。";

std::size_t code_points(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string expected_sentences(std::string_view text)
{
    std::string cleaned;
    for (const char c : text)
        if (c != '\r' && c != '\n' && c != '\t')
            cleaned.push_back(c);
    std::string joined;
    std::size_t start = 0;
    while (start <= cleaned.size()) {
        const std::size_t stop = cleaned.find(full_stop, start);
        const std::string_view piece =
            std::string_view(cleaned).substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        if (synthesis::not_empty(piece)) {
            joined.append(piece);
            joined.append(full_stop);
        }
        if (stop == std::string::npos)
            break;
        start = stop + full_stop.size();
    }
    return joined;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t limit = 1 + data[0] % 64;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto chunks = synthesis::cut_text(text, limit);

    std::string rejoined;
    for (const auto& chunk : chunks) {
        if (chunk.size() < full_stop.size() || !chunk.ends_with(full_stop))
            __builtin_trap();
        // Several sentences in one chunk: their code points, full stops aside, stay within the limit.
        const std::size_t stops = [&] {
            std::size_t n = 0;
            for (auto at = chunk.find(full_stop); at != std::string::npos; at = chunk.find(full_stop, at + 1))
                ++n;
            return n;
        }();
        if (stops > 1 && code_points(chunk) - stops > limit)
            __builtin_trap();
        rejoined += chunk;
    }
    if (rejoined != expected_sentences(text))
        __builtin_trap();
    return 0;
}
