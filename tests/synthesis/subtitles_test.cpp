// Subtitle text in the SRT form, the checking of the service's sentence times, and the shares
// of a stretch of audio.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "route_subtitles.h"
#include "sample_text.h"
#include "sentence_cutter.h"
#include "service_fixture.h"
#include "srt_reader.h"
#include "subtitles.h"

namespace synthesis {
namespace {

using srt_testing::Cue;
using srt_testing::read_srt;
using std::chrono::milliseconds;

using test_support::repeated;

struct SrtCase {
    const char* name;
    std::vector<TimedSentence> sentences;
    std::vector<Cue> expected;
};

void PrintTo(const SrtCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<SrtCase> srt_cases()
{
    const std::string twenty = repeated("春", 20);
    return {
        {"NoSentences", {}, {}},
        {"TimesAtZero", {{"你好。", milliseconds(0), milliseconds(0)}}, {{"00:00:00,000", "00:00:00,000", {"你好。"}}}},
        {"SeveralInOrder",
         {{"第一句。", milliseconds(0), milliseconds(1200)}, {"第二句。", milliseconds(1200), milliseconds(2501)}},
         {{"00:00:00,000", "00:00:01,200", {"第一句。"}}, {"00:00:01,200", "00:00:02,501", {"第二句。"}}}},
        {"OverAnHour",
         {{"一", milliseconds(3723004), milliseconds(3599999 + 3600000)},
          {"二", milliseconds(360000000), milliseconds(360000001)}},
         {{"01:02:03,004", "01:59:59,999", {"一"}}, {"100:00:00,000", "100:00:00,001", {"二"}}}},
        {"WrappedIntoTwoLines",
         {{twenty + "夏夏夏", milliseconds(0), milliseconds(5000)}},
         {{"00:00:00,000", "00:00:05,000", {twenty, "夏夏夏"}}}},
        {"LongSentenceSplitInProportion",
         {{repeated(twenty, 5), milliseconds(10000), milliseconds(20000)}},
         {{"00:00:10,000", "00:00:14,000", {twenty, twenty}},
          {"00:00:14,000", "00:00:18,000", {twenty, twenty}},
          {"00:00:18,000", "00:00:20,000", {twenty}}}},
        {"LatinLettersTakeOneColumn",
         {{repeated("a", 40) + "b", milliseconds(0), milliseconds(1000)}},
         {{"00:00:00,000", "00:00:01,000", {repeated("a", 40), "b"}}}},
        {"WordsStayWhole",
         {{"Talvenir 把文字变成语音 speech synthesis engine", milliseconds(0), milliseconds(1000)}},
         {{"00:00:00,000", "00:00:01,000", {"Talvenir 把文字变成语音 speech synthesis", "engine"}}}},
        {"NoLineStartsWithAClosingMark",
         {{twenty + "。", milliseconds(0), milliseconds(1000)}},
         {{"00:00:00,000", "00:00:01,000", {repeated("春", 19), "春。"}}}},
        {"LineBreaksAndOuterSpaceGo",
         {{" \u3000你好\r\n世界\t ", milliseconds(5), milliseconds(6)}},
         {{"00:00:00,005", "00:00:00,006", {"你好世界"}}}},
        {"NothingToShowGivesNoCue",
         {{"一", milliseconds(0), milliseconds(1)},
          {" \n\u3000", milliseconds(1), milliseconds(2)},
          {"三", milliseconds(2), milliseconds(3)}},
         {{"00:00:00,000", "00:00:00,001", {"一"}}, {"00:00:00,002", "00:00:00,003", {"三"}}}},
    };
}

class SrtText : public testing::TestWithParam<SrtCase> {};

TEST_P(SrtText, ReadsBackAsTheExpectedCues)
{
    const SrtCase& c = GetParam();
    EXPECT_EQ(read_srt(srt_text(c.sentences)), std::optional(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, SrtText, testing::ValuesIn(srt_cases()),
                         [](const testing::TestParamInfo<SrtCase>& info) { return std::string(info.param.name); });

TEST(SrtText, HasExactlyTheSrtLayout)
{
    EXPECT_EQ(srt_text({{"甲", milliseconds(0), milliseconds(1500)}, {"乙", milliseconds(1500), milliseconds(61001)}}),
              "1\n00:00:00,000 --> 00:00:01,500\n甲\n\n2\n00:00:01,500 --> 00:01:01,001\n乙\n");
}

TEST(ShareTime, SplitsAStretchByCodePointsAndEndsExactly)
{
    const std::vector<TimedSentence> shared =
        share_time({"一二三。", "四。", "五六七八九十。"}, milliseconds(1000), milliseconds(2001));
    EXPECT_EQ(shared, (std::vector<TimedSentence>{{"一二三。", milliseconds(1000), milliseconds(1308)},
                                                  {"四。", milliseconds(1308), milliseconds(1462)},
                                                  {"五六七八九十。", milliseconds(1462), milliseconds(2001)}}));
}

TEST(CutSentences, GivesTheCuttersSentencesOneByOne)
{
    EXPECT_EQ(cut_sentences("aaaaa。bbbbb。ccc。\n。ddd\r\nddd。 。e"),
              (std::vector<std::string>{"aaaaa。", "bbbbb。", "ccc。", "dddddd。", "e。"}));
    EXPECT_TRUE(cut_sentences("。 。\n").empty());
}

struct TimingCase {
    const char* name;
    const char* sentences;  // the service's `sentences`, as JSON
    std::vector<TimedSentence> sound;
    std::size_t left_out;
};

void PrintTo(const TimingCase& c, std::ostream* os)
{
    *os << c.name;
}

const TimingCase timing_cases[] = {
    {"AllSound",
     R"([{"text":"甲","begin_time":"0","end_time":"400"},{"text":"乙","begin_time":"400","end_time":"1000"}])",
     {{"甲", milliseconds(0), milliseconds(400)}, {"乙", milliseconds(400), milliseconds(1000)}},
     0},
    {"NumbersAsJsonNumbers",
     R"([{"text":"甲","begin_time":0,"end_time":400}])",
     {{"甲", milliseconds(0), milliseconds(400)}},
     0},
    {"Missing",
     R"([{"text":"甲","end_time":"400"},{"text":"乙","begin_time":"400"},{"begin_time":"0","end_time":"1"},{"text":"丙","begin_time":"500","end_time":"600"}])",
     {{"丙", milliseconds(500), milliseconds(600)}},
     3},
    {"NotNumbers",
     R"([{"text":"甲","begin_time":"0.5","end_time":"400"},{"text":"乙","begin_time":"","end_time":"400"},{"text":"丙","begin_time":" 1","end_time":"400"},{"text":"丁","begin_time":"1","end_time":"4e2"},{"text":"戊","begin_time":null,"end_time":"4"},{"text":"己","begin_time":"99999999999999999999","end_time":"4"}])",
     {},
     6},
    {"Negative",
     R"([{"text":"甲","begin_time":"-1","end_time":"400"},{"text":"乙","begin_time":-5,"end_time":"400"}])",
     {},
     2},
    {"Decreasing",
     R"([{"text":"甲","begin_time":"100","end_time":"500"},{"text":"乙","begin_time":"400","end_time":"800"},{"text":"丙","begin_time":"900","end_time":"850"},{"text":"丁","begin_time":"500","end_time":"900"}])",
     {{"甲", milliseconds(100), milliseconds(500)}, {"丁", milliseconds(500), milliseconds(900)}},
     2},
    {"PastTheEnd",
     R"([{"text":"甲","begin_time":"0","end_time":"1000"},{"text":"乙","begin_time":"1000","end_time":"1001"},{"text":"丙","begin_time":"1200","end_time":"1300"}])",
     {{"甲", milliseconds(0), milliseconds(1000)}},
     2},
    {"NotObjects", R"([1, "x", null, []])", {}, 4},
    {"NotAList", R"({"text":"甲"})", {}, 0},
};

class CheckSentenceTimes : public testing::TestWithParam<TimingCase> {};

TEST_P(CheckSentenceTimes, KeepsOnlyWhatIsSound)
{
    const TimingCase& c = GetParam();
    const CheckedSentences checked = check_sentence_times(nlohmann::json::parse(c.sentences), milliseconds(1000));
    EXPECT_EQ(checked.sound, c.sound);
    EXPECT_EQ(checked.left_out, c.left_out);
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckSentenceTimes, testing::ValuesIn(timing_cases),
                         [](const testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

TEST(WriteSrt, ReplacesNothingAndLeavesNoTemporary)
{
    test_support::TempWorkDir dir;
    const std::filesystem::path target = dir.path() / "AUDIO_1.srt";
    const std::vector<TimedSentence> sentences{{"甲", milliseconds(0), milliseconds(10)}};
    EXPECT_EQ(write_srt(target, sentences), std::nullopt);
    EXPECT_EQ(test_support::read_file(target), srt_text(sentences));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    const std::optional<std::string> failure = write_srt(dir.path() / "missing" / "AUDIO_2.srt", sentences);
    EXPECT_TRUE(failure.has_value());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // A file that took the name meanwhile stays as it is.
    EXPECT_TRUE(write_srt(target, {{"乙", milliseconds(0), milliseconds(20)}}).has_value());
    EXPECT_EQ(test_support::read_file(target), srt_text(sentences));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace synthesis
