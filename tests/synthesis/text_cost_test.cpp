// What a text will cost before it is sent: the route and pieces the composition really takes, the
// long-text service's limit, texts with nothing to read aloud, and the estimate of the audio.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "compose_queue.h"
#include "sample_text.h"
#include "sentence_cutter.h"
#include "text_cost.h"
#include "voiceComposeByUrl.h"

namespace {

using namespace std::chrono_literals;
using synthesis::TextCost;
using Route = TextCost::Route;

using test_support::repeated;

// `count` sentences of 200 characters: one piece each on the chunk route.
std::string sentences(std::size_t count)
{
    return test_support::sentences(count, 199);
}

TEST(TextCost, RouteAndPiecesAsTheCompositionTakesThem)
{
    const struct {
        const char* name;
        std::string text;
        const char* voice;
        std::size_t characters;
        Route route;
        std::size_t pieces;
        bool nothing_to_read;
    } cases[] = {
        {"one character", "好", "Xiaoyun", 1, Route::short_text, 1, false},
        {"299 characters, 897 bytes", repeated("中", 299), "Xiaoyun", 299, Route::short_text, 1, false},
        {"a character outside the BMP counts once", "\U0002A6A5" + repeated("中", 298), "Xiaoyun", 299,
         Route::short_text, 1, false},
        {"300 characters in one sentence", repeated("中", 300), "Xiaoyun", 300, Route::chunks, 1, false},
        {"five long sentences", sentences(5), "Xiaoyun", 1000, Route::chunks, 5, false},
        {"sentences that fill a piece together", repeated(repeated("中", 99) + "。", 6), "Xiaoyun", 600, Route::chunks,
         2, false},
        {"a commercial voice, a short text", "好", "Aiyuan", 1, Route::long_task, 1, false},
        {"a commercial voice, a long text", sentences(5), "Aifan", 1000, Route::long_task, 1, false},
        {"blanks only", "   ", "Xiaoyun", 3, Route::short_text, 1, true},
        {"line breaks and ideographic spaces", "\n\u3000\n", "Aiyuan", 3, Route::long_task, 1, true},
        {"300 characters of full stops and blanks", repeated("。 ", 150), "Xiaoyun", 300, Route::chunks, 0, true},
    };
    for (const auto& c : cases) {
        const TextCost cost = synthesis::cost_of(c.text, c.voice, 0);
        EXPECT_EQ(cost.characters, c.characters) << c.name;
        EXPECT_EQ(cost.route, c.route) << c.name;
        EXPECT_EQ(cost.pieces, c.pieces) << c.name;
        EXPECT_EQ(cost.nothing_to_read, c.nothing_to_read) << c.name;
        if (c.route == Route::chunks) {
            EXPECT_EQ(cost.pieces, synthesis::cut_text(c.text, synthesis::short_text_limit).size()) << c.name;
        }
    }
}

TEST(TextCost, TheLongTextLimitHoldsForCommercialVoicesOnly)
{
    const struct {
        std::size_t characters;
        const char* voice;
        bool over;
    } cases[] = {
        {100000, "Aiyuan", false},
        {100001, "Aiyuan", true},
        {100001, "Xiaoyun", false},
    };
    for (const auto& [characters, voice, over] : cases) {
        const std::string text = repeated("中", characters);
        EXPECT_EQ(synthesis::cost_of(text, voice, 0).over_limit(), over) << characters << voice;
        EXPECT_EQ(synthesis::check_text_length(text, voice).has_value(), over) << characters << voice;
    }
}

TEST(TextCost, PaceFollowsTheMeasuredTableBetweenItsPoints)
{
    EXPECT_DOUBLE_EQ(synthesis::characters_per_second(0), 2.94);
    EXPECT_DOUBLE_EQ(synthesis::characters_per_second(-500), 1.46);
    EXPECT_DOUBLE_EQ(synthesis::characters_per_second(500), 5.40);
    EXPECT_DOUBLE_EQ(synthesis::characters_per_second(-150), (2.23 + 2.54) / 2);
    EXPECT_DOUBLE_EQ(synthesis::characters_per_second(9999), 5.40);  // beyond the range: its end
    for (int rate = -500; rate < 500; rate += 25)
        EXPECT_LT(synthesis::characters_per_second(rate), synthesis::characters_per_second(rate + 25)) << rate;
}

TEST(TextCost, AudioIsEstimatedFromTheSpokenCharacters)
{
    // 294 characters at the normal pace of 2.94 a second; white space says nothing.
    const std::string text = repeated("中", 294);
    EXPECT_EQ(synthesis::cost_of(text, "Xiaoyun", 0).audio, 100s);
    EXPECT_EQ(synthesis::cost_of(repeated("中 \n", 294), "Xiaoyun", 0).audio, 100s);
    // A long-text task is sent without a rate: the normal pace whatever the field says.
    EXPECT_EQ(synthesis::cost_of(text, "Aiyuan", 500).audio, 100s);
    EXPECT_EQ(synthesis::cost_of(text, "Aiyuan", std::nullopt).audio, 100s);
    EXPECT_LT(synthesis::cost_of(text, "Xiaoyun", 500).audio, 100s);
    EXPECT_EQ(synthesis::cost_of(text, "Xiaoyun", std::nullopt).audio, std::nullopt);
    EXPECT_EQ(synthesis::cost_of("好", "Xiaoyun", 0).audio, 1s);  // never "0 秒" for a text with speech
    EXPECT_EQ(synthesis::cost_of("  ", "Xiaoyun", 0).audio, std::nullopt);
}

TEST(TextCost, TheLine)
{
    const struct {
        std::string text;
        const char* voice;
        std::optional<int> rate;
        std::string line;
    } cases[] = {
        {"", "Xiaoyun", 0, ""},
        {repeated("中", 294), "Xiaoyun", 0, "共 294 字 · 短文本 · 音频约 1 分 40 秒（按每秒 2.9 字估计）"},
        {sentences(5), "Xiaoyun", -100, "共 1,000 字 · 分 5 段 · 音频约 6 分 34 秒（按每秒 2.5 字估计）"},
        {sentences(5), "Aiyuan", -100, "共 1,000 字 · 长文本任务 · 音频约 5 分 40 秒（按每秒 2.9 字估计）"},
        {repeated("中", 29400), "Aiyuan", 0, "共 29,400 字 · 长文本任务 · 音频约 2 小时 46 分（按每秒 2.9 字估计）"},
        {"  ", "Xiaoyun", 0, "共 2 字 · 短文本 · 没有可朗读的内容"},
        {"好", "Xiaoyun", std::nullopt, "共 1 字 · 短文本 · 语速填写有误，无法估计音频时长"},
        {repeated("中", 100001), "Aiyuan", 0, "共 100,001 字，超过长文本语音合成的上限 100,000 字，无法合成"},
    };
    for (const auto& [text, voice, rate, line] : cases)
        EXPECT_EQ(synthesis::describe(synthesis::cost_of(text, voice, rate)), line) << line;
}

TEST(SourceBaseName, TheFileNameWithoutItsExtensionMadeSafe)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/home/user/小说/第01章.txt", "第01章"},
        {"第01章.txt", "第01章"},
        {"a.b.txt", "a.b"},
        {"README", "README"},
        {"/books/.hidden.txt", "hidden"},
        {"/books/.txt", "txt"},
        {"line\nbreak\t.txt", "line_break_"},
        {std::string("nul\0inside.txt", 14), "nul_inside"},
        {repeated("长", 100) + ".txt", repeated("长", 66)},  // cut to 200 bytes at a character's start
    };
    for (const auto& [path, base] : cases)
        EXPECT_EQ(synthesis::base_name_of_source(path), base) << path;
    for (const char* nothing_left : {"/books/...", "/books/"})
        EXPECT_TRUE(synthesis::base_name_of_source(nothing_left).starts_with("AUDIO_")) << nothing_left;
}

}  // namespace
