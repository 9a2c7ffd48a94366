// The sentence cutter, the white-space test it relies on, and the long-text request body.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sample_text.h"
#include "sentence_cutter.h"
#include "tts_records.h"

namespace synthesis {
namespace {

using Chunks = std::vector<std::string>;

using test_support::repeated;

struct CutCase {
    const char* name;
    std::string text;
    std::size_t limit;
    Chunks expected;
};

std::vector<CutCase> cut_cases()
{
    const std::string han150 = repeated("汉", 150);
    return {
        {"WorkedExample",
         "aaaaa。bbbbb。ccc。\n。dddddddddddd。e",
         10,
         {"aaaaa。bbbbb。", "ccc。", "dddddddddddd。", "e。"}},
        {"OverLongFirstSentenceStandsAlone", "abcdefghijkl。mn。op", 10, {"abcdefghijkl。", "mn。op。"}},
        {"SumEqualToLimitStays", "abcd。efg。hij。k", 10, {"abcd。efg。hij。", "k。"}},
        {"TextWithoutFullStopIsOneSentence", "abcdef", 3, {"abcdef。"}},
        {"OtherPunctuationNeverSplits", "ab！cd？ef；gh.ij", 3, {"ab！cd？ef；gh.ij。"}},
        {"CrLfTabVanishInsideSentences", "ab\r\ncd\tef。g\nh\n", 8, {"abcdef。gh。"}},
        {"OtherControlsStayAndCount", "abc\vdef\x01gh。ij", 11, {"abc\vdef\x01gh。", "ij。"}},
        {"OtherIdeographicMarksCountOnce", "一、二「三」四五六七。八", 10, {"一、二「三」四五六七。", "八。"}},
        {"WhiteSpacePiecesDropped", "ab。 。\u3000\u00a0。\u2003\u205f\t。cd", 10, {"ab。cd。"}},
        {"SpacesInsideSentencesStayAndCount", " a b 。c", 5, {" a b 。", "c。"}},
        {"IdeographicSpaceInsideCountsOnce", "\u3000ab\u3000。c", 4, {"\u3000ab\u3000。", "c。"}},
        {"MissingFinalFullStopAdded", "ab。cd", 300, {"ab。cd。"}},
        {"RunsOfFullStops", "。。ab。。。cd。。", 10, {"ab。cd。"}},
        {"EmptyText", "", 300, {}},
        {"ChineseCountsCodePointsNotBytes",
         han150 + "。" + han150 + "。字",
         300,
         {han150 + "。" + han150 + "。", "字。"}},
        {"FourByteCharacterCountsOnce", "😀😀。ab", 4, {"😀😀。ab。"}},
        {"OneSentenceAfterLineBreaks", repeated("字", 250) + repeated("\n", 50), 300, {repeated("字", 250) + "。"}},
        {"LongOnlyThroughNoiseStaysOneChunk",
         repeated("字", 200) + "。\r\n" + repeated(" 。", 60) + repeated("字", 100) + "\r\n",
         300,
         {repeated("字", 200) + "。" + repeated("字", 100) + "。"}},
        {"NoSentenceAtAll", repeated("。", 100) + repeated(" \n", 60) + repeated("\u3000\t", 50) + "。。", 300, {}},
        // A full stop whose bytes a line break separates closes up once the break is gone.
        {"MalformedBytesTakenAsTheyCome",
         "\xff\xe3\x80"
         "ab\xe3\n\x80\x82"
         "cd",
         4,
         {"\xff\xe3\x80"
          "ab。",
          "cd。"}},
        // Likewise white space: these pieces are an ideographic space and a no-break space once cleaned.
        {"MalformedWhiteSpaceClosesUp", "\xe3\x80\r\x80。\xc2\n\xa0。ab", 10, {"ab。"}},
        {"TruncatedFullStopAtEnd", "ab\xe3\x80", 300, {"ab\xe3\x80。"}},
    };
}

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class CutText : public testing::TestWithParam<CutCase> {};

TEST_P(CutText, GroupsSentencesUnderTheLimit)
{
    const CutCase& c = GetParam();
    EXPECT_EQ(cut_text(c.text, c.limit), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CutText, testing::ValuesIn(cut_cases()),
                         [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST(NotEmpty, EachWhiteSpaceCodePointAloneIsEmpty)
{
    const char* const white_space[] = {
        "\t",     "\n",     "\v",     "\f",     "\r",     "\x1c",   "\x1d",   "\x1e",   "\x1f",   " ",
        "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
    };
    for (const char* s : white_space) {
        SCOPED_TRACE(testing::PrintToString(std::string(s)));
        EXPECT_FALSE(not_empty(s));
        EXPECT_FALSE(not_empty(std::string(s) + s));
    }
}

struct NotEmptyCase {
    const char* text;
    bool expected;
};

TEST(NotEmpty, TellsWhiteSpaceFromOtherCharacters)
{
    const NotEmptyCase cases[] = {
        {"", false},
        {" \u3000\u00a0\t\u2028", false},
        {"a", true},
        {" \u3000x", true},
        {"\u200b", true},  // zero-width space
        {"\u180e", true},  // Mongolian vowel separator
        {"\ufeff", true},  // byte order mark
        {"\u200b\u3000", true},
        {"\u3001", true},
        {"\u0084", true},
        {"\xe3\x80", true},  // a truncated ideographic space
        {"\xff", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(not_empty(c.text), c.expected);
    }
}

TtsBody body_with_text(std::string text)
{
    return TtsBody(
        TtsHeader("key-1", "tok-2"), TtsContext("AUDIO_202045_937__"),
        TtsPayload(false, "http://localhost/notify", TtsRequest("Aixia", 16000, "mp3", false, std::move(text))));
}

TEST(TtsBodyText, IsTheExactCompactAsciiForm)
{
    const TtsBody body = body_with_text("你好/\"\\\n\t\x01\x7f😀。");
    const std::string text = ascii_json_text(body.tojson());
    EXPECT_EQ(
        text,
        R"json({"header": {"appkey": "key-1", "token": "tok-2"}, "context": {"device_id": "AUDIO_202045_937__"}, )json"
        R"json("payload": {"enable_notify": false, "notify_url": "http://localhost/notify", "tts_request": )json"
        R"json({"voice": "Aixia", "sample_rate": 16000, "format": "mp3", "enable_subtitle": false, )json"
        R"json("text": "\u4f60\u597d/\"\\\n\t\u0001\u007f\ud83d\ude00\u3002"}}})json");
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    // Parsing keeps member order, so this also holds the order of every object.
    EXPECT_EQ(nlohmann::ordered_json::parse(text), body.tojson());
}

struct WriterCase {
    const char* name;
    nlohmann::ordered_json value;
    std::string expected;
};

std::vector<WriterCase> writer_cases()
{
    using nlohmann::ordered_json;
    return {
        {"EmptyObject", ordered_json::object(), "{}"},
        {"EmptyArray", ordered_json::array(), "[]"},
        {"ArrayElements", ordered_json::array({1, -2, true, nullptr, "x"}), R"([1, -2, true, null, "x"])"},
        {"Nested", ordered_json::object({{"a", ordered_json::array({ordered_json::object()})}, {"b", {{"c", 0}}}}),
         R"({"a": [{}], "b": {"c": 0}})"},
        {"IntegerExtremes",
         ordered_json::array({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()}),
         "[-9223372036854775808, 18446744073709551615]"},
        {"KeysEscapedToo", ordered_json::object({{"k\u00e9\"", 1}}), R"({"k\u00e9\"": 1})"},
        {"PrintableAsciiAsItself", " !/~09AZaz", R"(" !/~09AZaz")"},
        {"ShortEscapes", "\b\f\n\r\t\"\\", R"("\b\f\n\r\t\"\\")"},
        {"OtherControls", std::string("\x00\x1f\x7f", 3), R"("\u0000\u001f\u007f")"},
        {"SequenceBoundaries", "\u0080\u07ff\u0800\uffff\U00010000\U0010ffff",
         R"("\u0080\u07ff\u0800\uffff\ud800\udc00\udbff\udfff")"},
        {"LoneBadBytes",
         "a\xff"
         "b\x80"
         "c",
         R"("a\ufffdb\ufffdc")"},
        {"TruncatedSequenceAtEnd", "a\xe4\xbd", R"("a\ufffd\ufffd")"},
        {"TruncatedSequenceBeforeAscii",
         "\xf0\x9f\x98"
         "a",
         R"("\ufffd\ufffd\ufffda")"},
        {"OverlongForms", "\xc0\xaf\xe0\x9f\xbf\xf0\x8f\xbf\xbf",
         R"("\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd")"},
        {"EncodedSurrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"AboveLastCodePoint", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
    };
}

void PrintTo(const WriterCase& c, std::ostream* os)
{
    *os << c.name;
}

class AsciiJsonText : public testing::TestWithParam<WriterCase> {};

TEST_P(AsciiJsonText, WritesTheCompactForm)
{
    EXPECT_EQ(ascii_json_text(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AsciiJsonText, testing::ValuesIn(writer_cases()),
                         [](const testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace synthesis
