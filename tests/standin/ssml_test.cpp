// The text of a synthesis request as the stand-in reads it, like the service: SSML in <speak>
// (one in a short text, several amid plain text in a long one), its pauses heard as silence of
// their length and its readings in place of their words; malformed SSML refused; a short text cut
// after its first 300 characters, which the record and the log tell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "stand_in_fixture.h"

namespace {

using namespace standin_testing;
using standin::RecordedRequest;
using standin::Route;
using standin::Service;

std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

class Ssml : public StandInFixture {
protected:
    // The record of a short-text request of the text in this voice, after checking its answer's status.
    RecordedRequest synthesized(const std::string& text, int status, const std::string& voice = "xiaoyun")
    {
        service().clear_requests();
        auto res = synthesize(text, "&format=pcm&voice=" + voice);
        EXPECT_TRUE(res);
        if (res) {
            EXPECT_EQ(res->status, status) << res->body;
            answer_ = res->body;
        }
        const auto recorded = service().requests();
        return recorded.empty() ? RecordedRequest{} : recorded.back();
    }

    std::string answer_;
};

TEST_F(Ssml, AShortTextIsReadAsTheServiceReadsIt)
{
    const struct {
        const char* name;
        std::string text;
        std::string spoken;
        const char* voice = "xiaoyun";
    } cases[] = {
        {"plain text", "你好世界。", "你好世界。"},
        {"plain text with a less-than sign", "1<2 & 3>2", "1<2 & 3>2"},
        {"a pause in milliseconds", R"(<speak>我在<break time="500ms"/>重庆</speak>)", "我在[500ms]重庆"},
        {"a pause in seconds", R"(<speak>等<break time="1s"/>一下，<break time="1.5s"></break>好</speak>)",
         "等[1000ms]一下，[1500ms]好"},
        {"pauses by strength", R"(<speak>停<break/>顿<break strength="x-strong"/>了</speak>)", "停[500ms]顿[1000ms]了"},
        {"a pinyin reading", R"(<speak>我在<phoneme alphabet="py" ph="chong2 qing4">重庆</phoneme></speak>)",
         "我在chong2 qing4"},
        {"an alias", R"(<speak><sub alias="世界卫生组织">WHO</sub>发布了</speak>)", "世界卫生组织发布了"},
        {"sentences, words and numbers",
         R"(<speak><s>电话是<say-as interpret-as="telephone">110</say-as></s><s><w>长颈鹿</w>来了</s></speak>)",
         "电话是110长颈鹿来了"},
        {"entities", "<speak>A &amp; B &lt; C &#x4E2D;&#25991;</speak>", "A & B < C 中文"},
        {"a declaration, a comment and blanks around",
         "  <?xml version=\"1.0\"?>\n<speak version=\"1.0\">好<!-- 注释 -->的</speak>\n", "好的"},
        {"an emotion in an emotion voice",
         R"(<speak><emotion category="happy" intensity="1.0">今天真开心</emotion></speak>)", "今天真开心",
         "zhitian_emo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordedRequest record = synthesized(c.text, 200, c.voice);
        EXPECT_TRUE(record.billed);
        EXPECT_EQ(record.sent_text, c.text);
        EXPECT_EQ(record.spoken_text, c.spoken);
        EXPECT_EQ(record.cut_characters, 0u);
        EXPECT_EQ(answer_, Service::audio_for({c.text, "pcm", c.voice}));
    }
}

TEST_F(Ssml, MalformedOrForeignSsmlIsRefused)
{
    const struct {
        std::string text;
        std::string reason;
        const char* voice = "xiaoyun";
    } cases[] = {
        {"<speak>一</speak><speak>二</speak>", "more than one <speak> in a short text"},
        {"前言<speak>好</speak>", "text outside <speak>"},
        {"<speak>好</speak>后记", "text outside <speak>"},
        {"<speak>好", "<speak> is not closed"},
        {"<speak><s>好</speak>", "</speak> closes <s>"},
        {"<speak><speak>好</speak></speak>", "a <speak> inside another"},
        {R"(<speak><prosody rate="1">好</prosody></speak>)", "an unknown tag <prosody>"},
        {"<speak>A & B</speak>", "an \"&\" that starts no entity"},
        {"<speak>A &nbsp; B</speak>", "an \"&\" that starts no entity"},
        {"<speak>1 < 2</speak>", "a \"<\" that starts no tag"},
        {R"(<speak><emotion category="happy">开心</emotion></speak>)", "<emotion> in a voice without emotions"},
        {R"(<speak><emotion>开心</emotion></speak>)", "<emotion> without its category", "zhimiao_emo"},
        {R"(<speak>等<break time="5 seconds"/></speak>)", "a <break> of no length the service knows"},
        {R"(<speak>等<break time="11s"/></speak>)", "a <break> of no length the service knows"},
        {R"(<speak>等<break strength="long"/></speak>)", "a <break> of no length the service knows"},
        {R"(<speak>等<break time=1s/></speak>)", "an attribute value without quotes around it in <break>"},
        {R"(<speak>等<break tme="1s"/></speak>)", "<break> has no attribute tme"},
        {R"(<speak>等<break time="1s" time="2s"/></speak>)", "<break> has time twice"},
        {R"(<speak>等<break time="1s">很久</break></speak>)", "<break> holds text"},
        {R"(<speak><phoneme alphabet="py" ph="chong2">重庆</phoneme></speak>)",
         "<phoneme> with 1 syllables for 2 characters"},
        {R"(<speak><phoneme alphabet="py" ph="chong qing">重庆</phoneme></speak>)",
         "<phoneme> with a ph that is not pinyin with tones"},
        {R"(<speak><phoneme alphabet="ipa" ph="tʂʰʊŋ">重</phoneme></speak>)", "<phoneme> in an alphabet other than py"},
        {R"(<speak><sub>WHO</sub></speak>)", "<sub> without its alias"},
        {R"(<speak><sub alias="世卫"><w>WHO</w></sub></speak>)", "<sub> holds more than text"},
        {R"(<speak><say-as interpret-as="poem">床前明月光</say-as></speak>)",
         "<say-as> without an interpret-as the service knows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const RecordedRequest record = synthesized(c.text, 400, c.voice);
        const json refusal = json::parse(answer_);
        EXPECT_EQ(refusal["status"], 40000003);
        EXPECT_EQ(refusal["message"], "Meta:PARAMETER_INVALID:Illegal ssml text!");
        EXPECT_FALSE(record.billed);
        EXPECT_EQ(service().log(),
                  std::vector<std::string>{"refused a short-text synthesis of appkey demo-appkey: " + c.reason});
    }
}

TEST_F(Ssml, SpeakAttributesAreTakenButNotFollowed)
{
    const RecordedRequest record =
        synthesized(R"(<speak rate="200" xmlns="http://www.w3.org/2001/10/synthesis">快</speak>)", 200);
    EXPECT_EQ(record.spoken_text, "快");
    EXPECT_EQ(service().log().front(),
              "a short-text synthesis of appkey demo-appkey has <speak rate>, which the stand-in does not follow");
}

TEST_F(Ssml, ABreakIsSilenceOfItsLength)
{
    const auto samples_with_pause = [this](const std::string& pause) {
        synthesized("<speak>我在" + pause + "重庆</speak>", 200);
        return samples_of(answer_);
    };
    const auto none = samples_with_pause("");
    const auto half_second = samples_with_pause(R"(<break time="500ms"/>)");
    const auto two_seconds = samples_with_pause(R"(<break time="2s"/>)");
    EXPECT_NEAR(static_cast<double>(two_seconds.size()) - static_cast<double>(half_second.size()), 1.5 * 16000, 2);
    EXPECT_LT(longest_silence_ms(none, 16000), 100);
    EXPECT_NEAR(longest_silence_ms(half_second, 16000), 500, 50);
    EXPECT_NEAR(longest_silence_ms(two_seconds, 16000), 2000, 50);
}

TEST_F(Ssml, AReadingIsHeardInPlaceOfItsWord)
{
    // espeak-ng reads 重庆 as zhong4 qing4, so the pinyin of the place name changes the sound.
    ASSERT_EQ(Service::audio_for({"我在重庆"}), Service::audio_for({"我在zhong4 qing4"}));
    ASSERT_NE(Service::audio_for({"我在重庆"}), Service::audio_for({"我在chong2 qing4"}));
    synthesized(R"(<speak>我在<phoneme alphabet="py" ph="chong2 qing4">重庆</phoneme></speak>)", 200);
    EXPECT_EQ(answer_, Service::audio_for({"我在chong2 qing4"}));
    synthesized(R"(<speak><sub alias="世界卫生组织">WHO</sub></speak>)", 200);
    EXPECT_EQ(answer_, Service::audio_for({"世界卫生组织"}));
    EXPECT_NE(answer_, Service::audio_for({"WHO"}));
}

TEST_F(Ssml, ALongTextMixesPlainTextAndSpeakElements)
{
    const std::string text = "前言。<speak>第一<break time=\"500ms\"/>段。</speak>中间。"
                             "<speak>我在<phoneme alphabet=\"py\" ph=\"chong2 qing4\">重庆</phoneme>。</speak>结尾。";
    const json finished = finished_task(text, {{"enable_subtitle", true}});
    ASSERT_EQ(finished["error_message"], "SUCCESS") << finished;
    EXPECT_EQ(task_audio(finished), Service::audio_for({text}, Route::long_text));
    const auto submissions = service().requests(standin::Step::long_submit);
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_EQ(submissions[0].spoken_text, "前言。第一[500ms]段。中间。我在chong2 qing4。结尾。");
    std::string sentences;
    for (const json& sentence : finished["data"]["sentences"])
        sentences += sentence["text"].get<std::string>();
    EXPECT_EQ(sentences, "前言。第一段。中间。我在chong2 qing4。结尾。");

    const json refused =
        json::parse(post_json("/rest/v1/tts/async", long_text_submission("<speak>一</speak></speak>").dump())->body);
    EXPECT_EQ(refused["error_code"], 40000003);
    EXPECT_EQ(refused["error_message"], "Illegal ssml text");
    EXPECT_EQ(service().log().back(), "refused a long-text task of appkey demo-appkey: </speak> without its <speak>");
}

TEST_F(Ssml, AShortTextIsCutAfterItsFirst300Characters)
{
    service().set_short_text_limit(300);
    const std::string hundred = repeated("字", 100);
    const struct {
        const char* name;
        std::string text;
        std::size_t lost;
        std::string spoken;
    } cases[] = {
        {"300 Chinese characters", repeated(hundred, 3), 0, repeated(hundred, 3)},
        {"301", repeated(hundred, 3) + "尾", 1, repeated(hundred, 3)},
        {"letters, punctuation and blanks count one each", repeated(hundred, 2) + repeated("ab, ", 30), 20,
         repeated(hundred, 2) + repeated("ab, ", 25)},
        {"tags count nothing", "<speak>" + repeated(hundred, 3) + "<break time=\"500ms\"/></speak>", 0,
         repeated(hundred, 3) + "[500ms]"},
        {"entities count one each", "<speak>" + repeated(hundred, 3).substr(3) + "&amp;&lt;</speak>", 1,
         repeated(hundred, 3).substr(3) + "&"},
        {"a written word with an alias counts as written",
         "<speak>" + repeated(hundred, 2) + repeated("字", 95) + "<sub alias=\"世界卫生组织\">WHO</sub>又来了</speak>",
         1, repeated(hundred, 2) + repeated("字", 95) + "世界卫生组织" + "又来"},
        {"a reading cut in the middle says only what is kept",
         "<speak>" + repeated(hundred, 3).substr(3) +
             "<phoneme alphabet=\"py\" ph=\"chong2 qing4\">重庆</phoneme>"
             "</speak>",
         1, repeated(hundred, 3).substr(3) + "重"},
        {"a pause after the last character kept", "<speak>" + repeated(hundred, 3) + "<break/>尾</speak>", 1,
         repeated(hundred, 3) + "[500ms]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordedRequest record = synthesized(c.text, 200);
        EXPECT_EQ(record.sent_text, c.text);
        EXPECT_EQ(record.cut_characters, c.lost);
        EXPECT_EQ(record.spoken_text, c.spoken);
        const auto log = service().log();
        const std::string cut_line =
            "cut the text of a short-text synthesis of appkey demo-appkey at 300 characters: " +
            std::to_string(c.lost) + " more not spoken";
        EXPECT_EQ(std::count(log.begin(), log.end(), cut_line), c.lost > 0 ? 1 : 0);
    }

    synthesized(repeated(hundred, 3) + "多出来的字", 200);
    EXPECT_EQ(answer_, Service::audio_for({repeated(hundred, 3)}));
    EXPECT_NE(answer_, Service::audio_for({repeated(hundred, 3) + "多出来的字"}, Route::long_text));
}

TEST_F(Ssml, TheCutIsMadeOnlyOnceTheLimitIsSet)
{
    const std::string text = repeated("字", 301);
    const struct {
        std::optional<std::size_t> limit;  // nothing: as the stand-in started
        std::size_t lost;
    } cases[] = {{std::nullopt, 0}, {300, 1}, {100, 201}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit ? std::to_string(*c.limit) : "default");
        if (c.limit)
            service().set_short_text_limit(*c.limit);
        const RecordedRequest record = synthesized(text, 200);
        EXPECT_EQ(record.cut_characters, c.lost);
        EXPECT_EQ(record.spoken_text, repeated("字", 301 - static_cast<int>(c.lost)));
    }
}

TEST_F(Ssml, ALongTextIsNotCut)
{
    service().set_short_text_limit(300);
    const std::string text = repeated("长文本。", 100);
    const json finished = finished_task(text);
    ASSERT_EQ(finished["error_message"], "SUCCESS") << finished;
    const auto submissions = service().requests(standin::Step::long_submit);
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_EQ(submissions[0].cut_characters, 0u);
    EXPECT_EQ(submissions[0].spoken_text, text);
    EXPECT_EQ(task_audio(finished), Service::audio_for(text, "pcm"));
}

}  // namespace
