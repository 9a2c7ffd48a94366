// Audio prepared ahead of a timed run: kept however much else is spoken, answered for exactly the
// parameters it was prepared for, on either route, and told apart in the requests' records.
#include <gtest/gtest.h>

#include <string>

#include "stand_in_fixture.h"

namespace {

using namespace standin_testing;
using standin::Route;
using standin::Service;
using standin::SpeechParameters;
using standin::Step;

constexpr char text[] = "今天天气很好，我们一起去公园散步吧。";

class Prepared : public StandInFixture {
protected:
    // Whether the short-text answer to these query parameters was prepared, after checking it.
    bool answered_prepared(const std::string& parameters, const std::string& expected_audio)
    {
        service().clear_requests();
        auto res = synthesize(text, parameters);
        EXPECT_TRUE(res && res->status == 200);
        if (res) {
            EXPECT_EQ(res->body, expected_audio);
        }
        const auto recorded = service().requests();
        return !recorded.empty() && recorded.back().prepared;
    }
};

TEST_F(Prepared, AShortTextRequestOfThePreparedParametersIsAnsweredWithThem)
{
    const SpeechParameters prepared{text, "wav", "xiaogang", 100, 60, -100, 8000};
    ASSERT_TRUE(service().prepare(prepared));
    const std::string audio = Service::audio_for(prepared);
    const std::string same = "&format=wav&voice=xiaogang&speech_rate=100&volume=60&pitch_rate=-100&sample_rate=8000";
    EXPECT_TRUE(answered_prepared(same, audio));
    // The same speech under another spelling of the voice.
    EXPECT_TRUE(answered_prepared(
        "&format=wav&voice=Xiaogang&speech_rate=100&volume=60&pitch_rate=-100&sample_rate=8000", audio));

    const struct {
        const char* name;
        SpeechParameters other;
        std::string parameters;
    } others[] = {
        {"another format",
         {text, "pcm", "xiaogang", 100, 60, -100, 8000},
         "&format=pcm&voice=xiaogang&speech_rate=100&volume=60&pitch_rate=-100&sample_rate=8000"},
        {"another voice",
         {text, "wav", "xiaoyun", 100, 60, -100, 8000},
         "&format=wav&voice=xiaoyun&speech_rate=100&volume=60&pitch_rate=-100&sample_rate=8000"},
        {"another rate",
         {text, "wav", "xiaogang", 0, 60, -100, 8000},
         "&format=wav&voice=xiaogang&volume=60&pitch_rate=-100&sample_rate=8000"},
        {"another volume",
         {text, "wav", "xiaogang", 100, 50, -100, 8000},
         "&format=wav&voice=xiaogang&speech_rate=100&pitch_rate=-100&sample_rate=8000"},
        {"another pitch",
         {text, "wav", "xiaogang", 100, 60, 0, 8000},
         "&format=wav&voice=xiaogang&speech_rate=100&volume=60&sample_rate=8000"},
        {"another sample rate",
         {text, "wav", "xiaogang", 100, 60, -100, 16000},
         "&format=wav&voice=xiaogang&speech_rate=100&volume=60&pitch_rate=-100"},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(answered_prepared(c.parameters, Service::audio_for(c.other)));
    }

    for (int i = 0; i < 70; ++i)  // more than the engine keeps of what it said lately
        Service::audio_for({"第" + std::to_string(i) + "句。"});
    EXPECT_TRUE(answered_prepared(same, audio));
    service().clear_prepared();
    EXPECT_FALSE(answered_prepared(same, audio));
}

TEST_F(Prepared, ItsTextIsReadAndCutAsTheRouteDoes)
{
    std::string long_text;
    for (int i = 0; i < 80; ++i)  // 390 characters
        long_text += "第" + std::to_string(i) + "句，";
    service().set_short_text_limit(300);
    ASSERT_TRUE(service().prepare({"<speak>我在<break time=\"500ms\"/>重庆</speak>"}));
    ASSERT_TRUE(service().prepare({long_text}));
    service().clear_requests();
    ASSERT_EQ(synthesize("<speak>我在<break time=\"500ms\"/>重庆</speak>")->status, 200);
    ASSERT_EQ(synthesize(long_text)->status, 200);
    for (const auto& record : service().requests())
        EXPECT_TRUE(record.prepared) << record.sent_text;
    EXPECT_GT(service().requests().back().cut_characters, 0u);
}

TEST_F(Prepared, ALongTextTaskOfThePreparedParametersIsAnsweredWithThem)
{
    const SpeechParameters prepared{text, "mp3", "ruoxi", -50, 50, 50, 24000};
    ASSERT_TRUE(service().prepare(prepared, Route::long_text));
    const json finished = finished_task(
        text,
        {{"format", "mp3"}, {"voice", "ruoxi"}, {"speech_rate", -50}, {"pitch_rate", 50}, {"sample_rate", 24000}});
    ASSERT_EQ(finished["error_message"], "SUCCESS") << finished;
    EXPECT_EQ(task_audio(finished), Service::audio_for(prepared, Route::long_text));
    const auto downloads = service().requests(Step::audio_check);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_TRUE(downloads[0].prepared);
}

TEST_F(Prepared, WhatTheServiceWouldRefuseIsNotPrepared)
{
    const struct {
        SpeechParameters parameters;
        Route route;
        std::string message;
    } cases[] = {
        {{text, "ogg"}, Route::short_text, "refused: Meta:PARAMETER_INVALID:Illegal format 'ogg'!"},
        {{text, "wav", "xiaoyun", 0, 50, 0, 48000},
         Route::short_text,
         "refused: Meta:PARAMETER_INVALID:Illegal sample_rate '48000' for voice 'xiaoyun'!"},
        {{"<speak>好"},
         Route::short_text,
         "refused: Meta:PARAMETER_INVALID:Illegal ssml text! (<speak> is not closed)"},
        {{"<speak>一</speak><speak>二</speak>"},
         Route::short_text,
         "refused: Meta:PARAMETER_INVALID:Illegal ssml text! (more than one <speak> in a short text)"},
        {{text, "pcm", "xiaoyun", 501}, Route::long_text, "refused: Illegal speech_rate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto prepared = service().prepare(c.parameters, c.route);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error(), c.message);
    }
    EXPECT_TRUE(service().prepare({"<speak>一</speak><speak>二</speak>"}, Route::long_text));
}

}  // namespace
