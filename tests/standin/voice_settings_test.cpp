// How a request reaches the stand-in (GET or POST of JSON, the token in the X-NLS-Token header or
// among the parameters) and how every voice setting of it is heard: pitch, sample rate, and on the
// long-text route rate and volume too, each measured in the speech it answers with.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stand_in_fixture.h"

namespace {

using namespace standin_testing;
using standin::Route;
using standin::Service;
using standin::SpeechParameters;

constexpr char spoken_text[] = "今天天气很好，我们一起去公园散步吧。";

class VoiceSettings : public StandInFixture {};

json with(json members, const json& more)
{
    members.update(more);
    return members;
}

TEST_F(VoiceSettings, TheTokenComesInTheHeaderOrAmongTheParameters)
{
    const json accepted = json::parse(post_json("/rest/v1/tts/async", long_text_submission("长文本。").dump())->body);
    const std::string poll =
        "/rest/v1/tts/async?appkey=demo-appkey&task_id=" + accepted["data"]["task_id"].get<std::string>();
    const std::string short_get = "/stream/v1/tts?appkey=demo-appkey&text=abc";
    const struct {
        const char* name;
        std::string method, target, body_token, header_token;
        int status_field;  // 0: accepted
    } cases[] = {
        {"GET, header", "GET", short_get, "", "demo-token", 0},
        {"GET, query", "GET", short_get + "&token=demo-token", "", "", 0},
        {"GET, neither", "GET", short_get, "", "", 40000001},
        {"GET, an expired one in the header", "GET", short_get + "&token=demo-token", "", "old-token", 40000001},
        {"POST, header", "POST", "/stream/v1/tts", "", "demo-token", 0},
        {"POST, body", "POST", "/stream/v1/tts", "demo-token", "", 0},
        {"POST, neither", "POST", "/stream/v1/tts", "", "", 40000001},
        {"poll, header", "GET", poll, "", "demo-token", 0},
        {"poll, query", "GET", poll + "&token=demo-token", "", "", 0},
        {"poll, neither", "GET", poll, "", "", 40000001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Headers headers;
        if (!c.header_token.empty())
            headers.emplace("X-NLS-Token", c.header_token);
        json body{{"appkey", "demo-appkey"}, {"text", "abc"}};
        if (!c.body_token.empty())
            body["token"] = c.body_token;
        auto res = c.method == "GET" ? get(c.target, headers) : post_json(c.target, body.dump(), headers);
        ASSERT_TRUE(res);
        if (c.status_field == 0) {
            EXPECT_EQ(res->status, 200) << res->body;
            continue;
        }
        EXPECT_EQ(res->status, 400);
        const json refusal = json::parse(res->body);
        EXPECT_EQ(refusal.contains("error_code") ? refusal["error_code"] : refusal["status"], c.status_field);
    }
}

TEST_F(VoiceSettings, APostOfJsonIsAnsweredAsTheGet)
{
    const json body{{"appkey", "demo-appkey"}, {"token", "demo-token"}, {"text", spoken_text}, {"format", "wav"},
                    {"sample_rate", 8000},     {"voice", "xiaogang"},   {"volume", 70},        {"speech_rate", -200},
                    {"pitch_rate", 300}};
    auto posted = post_json("/stream/v1/tts", body.dump());
    auto got = synthesize(spoken_text,
                          "&format=wav&sample_rate=8000&voice=xiaogang&volume=70&speech_rate=-200&pitch_rate=300");
    ASSERT_TRUE(posted && got);
    ASSERT_EQ(posted->status, 200) << posted->body;
    EXPECT_EQ(posted->get_header_value("Content-Type"), "audio/mpeg");
    EXPECT_EQ(posted->body, got->body);
    EXPECT_EQ(posted->body, Service::audio_for({spoken_text, "wav", "xiaogang", -200, 70, 300, 8000}));
    EXPECT_EQ(wave_format(posted->body).sample_rate, 8000);
    EXPECT_EQ(service().requests(standin::Step::synthesis_check).size(), 2u);
}

TEST_F(VoiceSettings, APostItCannotReadIsRefused)
{
    const json fine{{"appkey", "demo-appkey"}, {"token", "demo-token"}, {"text", "abc"}};
    const struct {
        const char* name;
        std::string body, content_type;
        std::string message;
    } cases[] = {
        {"a form", "appkey=demo-appkey&token=demo-token&text=abc", "application/x-www-form-urlencoded",
         "Meta:PARAMETER_INVALID:Content-Type must be application/json!"},
        {"not JSON", "{appkey", "application/json", "Meta:PARAMETER_INVALID:The request body is not a JSON object!"},
        {"an array", "[1]", "application/json", "Meta:PARAMETER_INVALID:The request body is not a JSON object!"},
        {"a volume out of range", with(fine, {{"volume", 101}}).dump(), "application/json",
         "Meta:PARAMETER_INVALID:Illegal volume!"},
        {"a pitch rate as text", with(fine, {{"pitch_rate", "high"}}).dump(), "application/json",
         "Meta:PARAMETER_INVALID:Illegal pitch_rate!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = client()->Post("/stream/v1/tts", c.body, c.content_type.c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        const json refusal = json::parse(res->body);
        EXPECT_EQ(refusal["status"], 40000000);
        EXPECT_EQ(refusal["message"], c.message);
    }
}

TEST_F(VoiceSettings, EachVoiceSpeaksAtItsOwnSampleRates)
{
    const struct {
        const char* voice;
        int sample_rate;
        bool speaks;
    } cases[] = {
        {"xiaoyun", 8000, true},     {"Xiaoyun", 16000, true},      {"xiaoyun", 24000, false},
        {"xiaoyun", 48000, false},   {"xiaoyun", 22050, false},     {"ruoxi", 24000, true},
        {"Sicheng", 24000, true},    {"siqi", 24000, true},         {"sijia", 48000, false},
        {"zhixiaobai", 48000, true}, {"zhixiaoxia", 24000, true},   {"abin", 48000, true},
        {"abin", 8000, true},        {"zhitian_emo", 24000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.voice) + " " + std::to_string(c.sample_rate));
        const std::string parameters =
            "&voice=" + std::string(c.voice) + "&sample_rate=" + std::to_string(c.sample_rate);
        auto wav = synthesize(spoken_text, parameters + "&format=wav");
        auto mp3 = synthesize(spoken_text, parameters + "&format=mp3");
        ASSERT_TRUE(wav && mp3);
        if (!c.speaks) {
            EXPECT_EQ(wav->status, 400);
            const json refusal = json::parse(wav->body);
            EXPECT_EQ(refusal["status"], 40000003);
            EXPECT_EQ(refusal["message"], "Meta:PARAMETER_INVALID:Illegal sample_rate '" +
                                              std::to_string(c.sample_rate) + "' for voice '" + c.voice + "'!");
            continue;
        }
        ASSERT_EQ(wav->status, 200) << wav->body;
        const WaveFormat format = wave_format(wav->body);
        EXPECT_EQ(format.sample_rate, c.sample_rate);
        EXPECT_EQ(format.channels, 1);
        // The samples are those of the rate the header names: the speech lasts as long at every rate.
        const auto at_16k = synthesize(spoken_text, "&voice=" + std::string(c.voice) + "&format=pcm");
        const double seconds_at_16k = at_16k->body.size() / 2 / 16000.0;
        EXPECT_NEAR(format.data_bytes / 2.0 / c.sample_rate, seconds_at_16k, 0.01);
        EXPECT_EQ(mp3_sample_rate(mp3->body), c.sample_rate);
    }
}

TEST_F(VoiceSettings, PitchRateMovesTheFundamental)
{
    const auto fundamental = [this](int pitch_rate) {
        auto pcm = synthesize(spoken_text, "&format=pcm&pitch_rate=" + std::to_string(pitch_rate));
        EXPECT_TRUE(pcm && pcm->status == 200);
        return pcm ? fundamental_hz(samples_of(pcm->body), 16000) : 0.0;
    };
    const double normal = fundamental(0);
    ASSERT_GT(normal, 80);
    EXPECT_GT(fundamental(500), 1.3 * normal);
    EXPECT_GT(fundamental(200), 1.1 * normal);
    EXPECT_LT(fundamental(-500), 0.85 * normal);

    auto too_high = synthesize(spoken_text, "&pitch_rate=501");
    ASSERT_TRUE(too_high);
    EXPECT_EQ(json::parse(too_high->body)["message"], "Meta:PARAMETER_INVALID:Illegal pitch_rate!");
}

TEST_F(VoiceSettings, ALongTextTaskFollowsItsVoiceSettings)
{
    const auto base = samples_of(Service::audio_for({spoken_text}, Route::long_text));
    ASSERT_FALSE(base.empty());
    const struct {
        const char* name;
        json settings;
        SpeechParameters same_as;
        bool (*heard)(const std::vector<std::int16_t>& base, const std::vector<std::int16_t>& varied);
    } cases[] = {
        {"faster",
         {{"speech_rate", 500}},
         {spoken_text, "pcm", "Xiaoyun", 500},
         [](const auto& base, const auto& varied) { return varied.size() < 0.7 * base.size(); }},
        {"quieter",
         {{"volume", 10}},
         {spoken_text, "pcm", "Xiaoyun", 0, 10},
         [](const auto& base, const auto& varied) { return loudness(varied) < 0.5 * loudness(base); }},
        {"higher",
         {{"pitch_rate", 500}},
         {spoken_text, "pcm", "Xiaoyun", 0, 50, 500},
         [](const auto& base, const auto& varied) {
             return fundamental_hz(varied, 16000) > 1.3 * fundamental_hz(base, 16000);
         }},
        {"at 24 kHz",
         {{"voice", "ruoxi"}, {"sample_rate", 24000}},
         {spoken_text, "pcm", "ruoxi", 0, 50, 0, 24000},
         [](const auto& base, const auto& varied) {
             return std::abs(static_cast<double>(varied.size()) - 1.5 * static_cast<double>(base.size())) <= 2;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json finished = finished_task(spoken_text, c.settings);
        ASSERT_EQ(finished["error_message"], "SUCCESS") << finished;
        const std::string audio = task_audio(finished);
        EXPECT_EQ(audio, Service::audio_for(c.same_as, Route::long_text));
        EXPECT_TRUE(c.heard(base, samples_of(audio)));
    }
}

TEST_F(VoiceSettings, ALongTextTaskWithSettingsOutOfRangeIsRefused)
{
    const struct {
        json settings;
        int error_code;
        std::string message;
    } cases[] = {
        {{{"speech_rate", 501}}, 40000000, "Illegal speech_rate"},
        {{{"volume", -1}}, 40000000, "Illegal volume"},
        {{{"pitch_rate", "low"}}, 40000000, "Illegal pitch_rate"},
        {{{"sample_rate", 48000}}, 40000003, "Illegal sample_rate 48000 for voice Xiaoyun"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.dump());
        auto res = post_json("/rest/v1/tts/async", long_text_submission(spoken_text, c.settings).dump());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        const json refusal = json::parse(res->body);
        EXPECT_EQ(refusal["error_code"], c.error_code);
        EXPECT_EQ(refusal["error_message"], c.message);
    }
}

}  // namespace
