#include "text_cost.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "durations.h"
#include "lengths.h"
#include "sentence_cutter.h"
#include "voice_table.h"

namespace synthesis {
namespace {

struct Pace {
    int speech_rate;
    double characters_per_second;
};

// Characters (white space not counted) per second of the local stand-in's speech, the mean of
// its female and its male voice over a 1,000-character text, as bench/speech_rate.cpp measures
// it. The stand-in speaks with espeak-ng; the real service's pace is not known here, so the
// duration is shown as an estimate.
constexpr std::array<Pace, 11> measured_paces{{
    {-500, 1.46},
    {-400, 1.68},
    {-300, 1.92},
    {-200, 2.23},
    {-100, 2.54},
    {0, 2.94},
    {100, 3.37},
    {200, 3.84},
    {300, 4.31},
    {400, 4.88},
    {500, 5.40},
}};

TextCost route_of(std::string_view text, const std::string& voice_id)
{
    TextCost cost;
    cost.characters = code_points(text);
    cost.route = route_for(cost.characters, voice_id);
    cost.pieces = cost.route == TextCost::Route::chunks ? cut_text(text, short_text_limit).size() : 1;
    cost.nothing_to_read = !not_empty(text) || cost.pieces == 0;
    return cost;
}

// "1,234,567": the line is read at a glance.
std::string grouped(std::size_t number)
{
    std::string digits = std::to_string(number);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string route_text(const TextCost& cost)
{
    switch (cost.route) {
    case TextCost::Route::short_text:
        return "短文本";
    case TextCost::Route::chunks:
        return "分 " + grouped(cost.pieces) + " 段";
    case TextCost::Route::long_task:
        return "长文本任务";
    }
    return {};
}

std::string pace_text(double characters_per_second)
{
    const long tenths = std::lround(characters_per_second * 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string over_limit_text(std::size_t characters)
{
    return "共 " + grouped(characters) + " 字，超过长文本语音合成的上限 " + grouped(long_text_limit) + " 字";
}

}  // namespace

std::size_t spoken_characters(std::string_view text)
{
    std::size_t count = 0;
    std::size_t at = 0;
    for_each_code_point(text, [&](const CodePoint c) {
        count += not_empty(text.substr(at, c.bytes));
        at += c.bytes;
    });
    return count;
}

TextCost::Route route_for(std::size_t characters, const std::string& voice_id)
{
    if (is_commercial(voice_id))
        return TextCost::Route::long_task;
    if (characters < short_text_limit)
        return TextCost::Route::short_text;
    return TextCost::Route::chunks;
}

double characters_per_second(int speech_rate)
{
    const int rate = std::clamp(speech_rate, measured_paces.front().speech_rate, measured_paces.back().speech_rate);
    const auto above = std::find_if(measured_paces.begin(), measured_paces.end(),
                                    [rate](const Pace& pace) { return pace.speech_rate >= rate; });
    if (above->speech_rate == rate)
        return above->characters_per_second;
    const Pace& below = *(above - 1);
    const double share = static_cast<double>(rate - below.speech_rate) / (above->speech_rate - below.speech_rate);
    return below.characters_per_second + share * (above->characters_per_second - below.characters_per_second);
}

TextCost cost_of(std::string_view text, const std::string& voice_id, std::optional<int> speech_rate)
{
    TextCost cost = route_of(text, voice_id);
    if (cost.route == TextCost::Route::long_task)
        speech_rate = 0;
    if (!speech_rate || cost.nothing_to_read)
        return cost;
    cost.characters_per_second = characters_per_second(*speech_rate);
    const double seconds = static_cast<double>(spoken_characters(text)) / *cost.characters_per_second;
    cost.audio = std::chrono::seconds(std::max(1L, std::lround(seconds)));
    return cost;
}

std::string describe(const TextCost& cost)
{
    if (cost.characters == 0)
        return {};
    if (cost.over_limit())
        return over_limit_text(cost.characters) + "，无法合成";
    std::string line = "共 " + grouped(cost.characters) + " 字 · " + route_text(cost) + " · ";
    if (cost.nothing_to_read)
        return line + "没有可朗读的内容";
    if (!cost.audio)
        return line + "语速填写有误，无法估计音频时长";
    return line + "音频约 " + duration_text(*cost.audio) + "（按每秒 " + pace_text(*cost.characters_per_second) +
           " 字估计）";
}

std::optional<std::string> check_text_length(std::string_view text, const std::string& voice_id)
{
    if (!is_commercial(voice_id))
        return std::nullopt;
    const std::size_t characters = code_points(text);
    if (characters <= long_text_limit)
        return std::nullopt;
    return "文本" + over_limit_text(characters) + "，请分成几部分后再合成";
}

}  // namespace synthesis
