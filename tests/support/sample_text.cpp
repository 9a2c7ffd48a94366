#include "sample_text.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace test_support {
namespace {

// Common characters, three UTF-8 bytes each.
constexpr std::string_view characters = "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年"
                                        "动同工也能下过子说产种面而方后多定行学"
                                        "法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点"
                                        "从业本去把性好应开它合还因由其些然前外天"
                                        "政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向"
                                        "道命此变条只没结解问意建月公无系军很情者"
                                        "最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资"
                                        "边流路级少图山统接知较将组见计别她手角期"
                                        "根论运农指几九区强放决西被干做必战先回则任取据处队南给色光门即保治北造百规热领"
                                        "七海口东导器压志世金增争济阶油思术极交受"
                                        "联什认六共权收证改清己美再采转更单风切打白教速花带安场身车例真务具万每目至达走"
                                        "积示议声报斗完类八离华名确才科张信马节话";
constexpr std::size_t character_bytes = 3;
constexpr std::size_t character_count = characters.size() / character_bytes;
constexpr std::string_view full_stop = "。";
constexpr std::string_view comma = "，";
constexpr std::size_t shortest_sentence = 4;
constexpr std::size_t longest_sentence = 120;

// A small generator of its own, so that the text is the same with every standard library.
class Random {
public:
    std::uint32_t next()
    {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    std::size_t below(std::size_t bound) { return next() % bound; }

private:
    std::uint64_t state_ = 0x5eed;
};

// One sentence of `length` code points, the full stop included.
void append_sentence(std::string& text, std::size_t length, Random& random)
{
    for (std::size_t i = 0; i + 1 < length; ++i) {
        const bool pause = i > 2 && i + 3 < length && random.below(12) == 0;
        if (pause)
            text += comma;
        else
            text += characters.substr(random.below(character_count) * character_bytes, character_bytes);
    }
    text += full_stop;
}

}  // namespace

std::string chinese_text(std::size_t code_points)
{
    Random random;
    std::string text;
    text.reserve(code_points * character_bytes);
    std::size_t remaining = code_points;
    while (remaining > 0) {
        std::size_t length = shortest_sentence + random.below(longest_sentence - shortest_sentence + 1);
        // The last sentence takes what is left, so that no sentence comes out too short.
        if (length + shortest_sentence > remaining)
            length = remaining;
        append_sentence(text, length, random);
        remaining -= length;
    }
    return text;
}

std::string sentences(std::size_t count, std::size_t length)
{
    static constexpr std::string_view eight_characters[] = {"春", "夏", "秋", "冬", "山", "水", "风", "云"};
    std::string text;
    for (std::size_t s = 0; s < count; ++s) {
        for (std::size_t c = 0; c < length; ++c)
            text += eight_characters[(s + c) % std::size(eight_characters)];
        text += full_stop;
    }
    return text;
}

std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

}  // namespace test_support
