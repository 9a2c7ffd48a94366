#include "voices.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace standin {
namespace {

std::string lower_case(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

template <std::size_t count>
bool among(const std::array<std::string_view, count>& voices, std::string_view voice)
{
    return std::find(voices.begin(), voices.end(), lower_case(voice)) != voices.end();
}

constexpr std::array<std::string_view, 12> male_voices{"xiaogang", "sicheng", "aicheng", "aida",
                                                       "aishuo",   "xiaoze",  "aixiang", "aimo",
                                                       "aiye",     "aifan",   "abin",    "zhifeng_emo"};

// The service's voice list names the rates beyond 16 kHz voice by voice.
constexpr std::array<std::string_view, 4> voices_at_24k{"ruoxi", "siqi", "sijia", "sicheng"};
constexpr std::array<std::string_view, 3> voices_at_48k{"zhixiaobai", "zhixiaoxia", "abin"};

}  // namespace

bool is_male_voice(std::string_view voice)
{
    return among(male_voices, voice);
}

bool is_emotion_voice(std::string_view voice)
{
    return lower_case(voice).ends_with("_emo");
}

bool speaks_at(std::string_view voice, int sample_rate)
{
    switch (sample_rate) {
    case 8000:
    case 16000:
        return true;
    case 24000:
        return among(voices_at_24k, voice) || among(voices_at_48k, voice);
    case 48000:
        return among(voices_at_48k, voice);
    default:
        return false;
    }
}

}  // namespace standin
