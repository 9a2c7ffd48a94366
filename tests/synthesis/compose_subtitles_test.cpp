// Subtitles of whole compositions against the stand-in, whose sentence times are those of its
// speech, and the audio durations they are checked against.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_duration.h"
#include "compose_fixture.h"
#include "compose_queue.h"
#include "route_subtitles.h"
#include "srt_reader.h"
#include "subtitles.h"

namespace {

using namespace compose_testing;
using srt_testing::Cue;
using srt_testing::read_srt;
using standin::FaultKind;
using standin::Step;
using std::chrono::microseconds;
using std::chrono::milliseconds;
namespace result = synthesis::result;

// One mp3 frame of the service's 16 kHz audio (MPEG-2 Layer III: 576 samples).
constexpr microseconds mp3_frame{36000};
// What LAME puts before the samples: its delay of 1105 samples.
constexpr microseconds lame_delay{1105 * 1000000 / 16000};

const std::string spoken_text = "今天天气很好。我们去公园散步吧！公园里有很多花。";

struct DurationCase {
    const char* format;
    microseconds added;      // before or after the samples, by the encoder
    microseconds tolerance;  // beyond that
};

class AudioDuration : public ComposeTest, public testing::WithParamInterface<DurationCase> {};

TEST_P(AudioDuration, IsThatOfTheSamples)
{
    const DurationCase& c = GetParam();
    const std::string samples = standin::Service::audio_for(spoken_text, "pcm");
    const microseconds spoken(static_cast<std::int64_t>(samples.size()) * 1000000 / 32000);
    test_support::write_file("speech", standin::Service::audio_for(spoken_text, c.format));

    const auto duration = synthesis::audio_duration("speech", c.format);
    ASSERT_TRUE(duration.has_value());
    EXPECT_GE(*duration, spoken + c.added) << duration->count() << " us, spoken " << spoken.count();
    EXPECT_LE(*duration, spoken + c.added + c.tolerance) << duration->count() << " us, spoken " << spoken.count();
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioDuration,
                         testing::Values(DurationCase{"pcm", {}, {}}, DurationCase{"wav", {}, {}},
                                         // The last frame is filled up with silence.
                                         DurationCase{"mp3", lame_delay, mp3_frame}),
                         [](const auto& info) { return std::string(info.param.format); });

TEST_F(AudioDuration, IsNothingForWhatIsNotItsFormat)
{
    const std::string wav = standin::Service::audio_for("你好。", "wav");
    const struct {
        const char* content_name;
        std::string content;
        const char* format;
    } cases[] = {
        {"text as mp3", "这不是音频\n", "mp3"},
        {"text as wav", "这不是音频\n", "wav"},
        {"truncated wav header", wav.substr(0, 20), "wav"},
        {"wav as mp3", wav, "mp3"},
        {"an unknown format", wav, "ogg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_name);
        test_support::write_file("file", c.content);
        EXPECT_FALSE(synthesis::audio_duration("file", c.format).has_value());
    }
    EXPECT_FALSE(synthesis::audio_duration("missing", "pcm").has_value());
}

// Each route's one file, measured once when it is made, is what the window and the command line show.
struct RouteCase {
    const char* name;
    std::string text;
    const char* voice;
    const char* format;
};

class MeasuredDuration : public ComposeTest, public testing::WithParamInterface<RouteCase> {};

TEST_P(MeasuredDuration, TheResultCarriesTheDurationOfItsFile)
{
    const RouteCase& c = GetParam();
    service().set_running_polls(0);
    synthesis::ComposeParams params = params_for(c.text, c.voice);
    params.format = c.format;
    const synthesis::ComposeResult outcome = compose(params);
    ASSERT_EQ(outcome.value, result::success) << outcome.reason;
    ASSERT_TRUE(outcome.audio_duration.has_value());
    EXPECT_EQ(outcome.audio_duration, synthesis::audio_duration(outcome.audio_file, c.format));
    EXPECT_GT(*outcome.audio_duration, milliseconds(500));
}

INSTANTIATE_TEST_SUITE_P(Routes, MeasuredDuration,
                         testing::Values(RouteCase{"short_text_wav", spoken_text, "Xiaoyun", "wav"},
                                         RouteCase{"short_text_mp3", spoken_text, "Xiaoyun", "mp3"},
                                         RouteCase{"chunks_joined_mp3", test_support::sentences(2), "Xiaoyun", "mp3"},
                                         RouteCase{"long_text_pcm", spoken_text, "Aiyuan", "pcm"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComposeTest, AFailedCompositionHasNoDuration)
{
    service().add_fault(Step::synthesis_check, {FaultKind::status, 400, milliseconds(0), -1});
    const synthesis::ComposeResult outcome = compose(params_for(spoken_text));
    EXPECT_EQ(outcome.value, result::synthesis_fail);
    EXPECT_FALSE(outcome.audio_duration.has_value());
}

class LongTextSubtitles : public ComposeTest {
protected:
    LongTextSubtitles() { service().set_running_polls(0); }

    static synthesis::ComposeParams subtitled(const std::string& text, bool subtitles = true)
    {
        synthesis::ComposeParams params = params_for(text, "Aiyuan");
        params.subtitles = subtitles;
        return params;
    }

    // Composes with the result's report, as the window and the command line do.
    synthesis::ComposeResult compose_reported(const synthesis::ComposeParams& params)
    {
        synthesis::CompositionControl control;
        return synthesis::compose_and_report(params, live.config(), control,
                                             [this](const synthesis::ResultReport& report) { told = report; });
    }

    static std::string srt_of(const synthesis::ComposeParams& params) { return audio_file(params.file_name + ".srt"); }

    // The cues that the stand-in's sentences make, their times as the speech has them.
    static std::vector<Cue> spoken_cues(const synthesis::ComposeParams& params)
    {
        std::vector<Cue> cues;
        for (const standin::SpokenSentence& s :
             standin::Service::sentences_for(params.text, params.format, params.voice))
            cues.push_back(
                {synthesis::srt_time(milliseconds(s.begin_ms)), synthesis::srt_time(milliseconds(s.end_ms)), {s.text}});
        return cues;
    }

    synthesis::ResultReport told;
};

TEST_F(LongTextSubtitles, TheFlagIsTheOnlyChangeToTheBody)
{
    const auto on = subtitled("第一句。第二句。");
    EXPECT_EQ(compose(subtitled(on.text, false)).value, result::success);
    EXPECT_EQ(compose(on).value, result::success);
    const auto submissions = service().requests(Step::long_submit);
    ASSERT_EQ(submissions.size(), 2u);

    const std::string off_flag = R"("format": "wav", "enable_subtitle": false, "text": )";
    std::string expected = submissions[0].body;
    const auto at = expected.find(off_flag);
    ASSERT_NE(at, std::string::npos) << expected;
    expected.replace(at, off_flag.size(), R"("format": "wav", "enable_subtitle": true, "text": )");
    EXPECT_EQ(submissions[1].body, expected);
}

TEST_F(LongTextSubtitles, TheSrtHoldsTheTimesOfTheSpeech)
{
    const auto params = subtitled(spoken_text);
    const synthesis::ComposeResult outcome = compose_reported(params);
    EXPECT_EQ(outcome.value, result::success);
    ASSERT_TRUE(outcome.subtitles.has_value());
    EXPECT_EQ(*outcome.subtitles,
              (synthesis::SubtitleOutcome{live.config().audio_folder / (params.file_name + ".srt"), 0, {}}));
    EXPECT_EQ(audio_files(), (std::vector<std::string>{params.file_name + ".srt", params.file_name + ".wav"}));

    const std::vector<Cue> expected = spoken_cues(params);
    EXPECT_EQ(expected.size(), 3u);
    EXPECT_EQ(read_srt(srt_of(params)), std::optional(expected));
    EXPECT_NE(told.dialog.find("字幕文件：" + params.file_name + ".srt"), std::string::npos) << told.dialog;
    EXPECT_TRUE(told.subtitle_warning.empty());
}

TEST_F(LongTextSubtitles, OffWritesNoSubtitles)
{
    const auto params = subtitled(spoken_text, false);
    const synthesis::ComposeResult outcome = compose(params);
    EXPECT_EQ(outcome.value, result::success);
    EXPECT_FALSE(outcome.subtitles.has_value());
    EXPECT_EQ(audio_files(), std::vector<std::string>{params.file_name + ".wav"});
}

struct BrokenTimings {
    const char* name;
    FaultKind fault;
    std::size_t cues;  // in the SRT; 0: no file at all
    std::size_t left_out;
    const char* warning;  // the WARNING record
};

class LongTextBrokenTimings : public LongTextSubtitles, public testing::WithParamInterface<BrokenTimings> {};

TEST_P(LongTextBrokenTimings, KeepTheAudioAndTellWhatWasLeftOut)
{
    const BrokenTimings& c = GetParam();
    service().add_fault(Step::long_poll, {c.fault});
    const auto params = subtitled(spoken_text);
    const synthesis::ComposeResult outcome = compose_reported(params);

    EXPECT_EQ(outcome.value, result::success);
    EXPECT_EQ(audio_file(params.file_name + ".wav"), long_text_audio(params));
    ASSERT_TRUE(outcome.subtitles.has_value());
    EXPECT_EQ(outcome.subtitles->left_out, c.left_out);
    EXPECT_EQ(told.subtitle_warning, c.warning);
    EXPECT_NE(told.dialog.find(c.cues == 0 ? "未生成字幕" : "已略去"), std::string::npos) << told.dialog;
    EXPECT_NE(run_log_text().find(std::string("WARNING: ") + c.warning + "\n"), std::string::npos) << run_log_text();
    if (c.cues == 0) {
        EXPECT_EQ(audio_files(), std::vector<std::string>{params.file_name + ".wav"});
    } else {
        const auto cues = read_srt(srt_of(params));
        ASSERT_TRUE(cues.has_value());
        EXPECT_EQ(cues->size(), c.cues);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, LongTextBrokenTimings,
                         testing::Values(BrokenTimings{"missing", FaultKind::sentences_missing, 0, 0,
                                                       "未生成字幕：服务未给出句子时间"},
                                         BrokenTimings{"decreasing", FaultKind::sentences_decreasing, 2, 1,
                                                       "字幕略去 1 句：服务给出的时间缺失或不可信"},
                                         BrokenTimings{"past_the_end", FaultKind::sentences_past_end, 2, 1,
                                                       "字幕略去 1 句：服务给出的时间缺失或不可信"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The duration of an audio file as its bytes or sox tell, not as the program reads it.
microseconds measured_duration(const std::filesystem::path& file, const std::string& format)
{
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(file));
    if (format != "mp3")
        return microseconds((bytes - (format == "wav" ? 44 : 0)) * 1000000 / 32000);
    std::FILE* soxi = popen(("soxi -D '" + file.string() + "'").c_str(), "r");
    char seconds[64] = {};
    const bool read = soxi && std::fgets(seconds, sizeof seconds, soxi);
    if (soxi)
        pclose(soxi);
    EXPECT_TRUE(read) << "soxi -D " << file;
    return microseconds(static_cast<std::int64_t>(std::atof(seconds) * 1e6));
}

milliseconds srt_milliseconds(const std::string& time)
{
    const auto hours = std::stol(time.substr(0, time.size() - 10));
    const auto rest = time.substr(time.size() - 9);
    return milliseconds(((hours * 60 + std::stol(rest.substr(0, 2))) * 60 + std::stol(rest.substr(3, 2))) * 1000 +
                        std::stol(rest.substr(6, 3)));
}

struct PieceCase {
    const char* format;
    microseconds tolerance;
};

class ChunkSubtitles : public ComposeTest, public testing::WithParamInterface<PieceCase> {};

// Two pieces of two sentences each; the second sentence of each ends its piece.
TEST_P(ChunkSubtitles, PiecesMeetWhereTheirAudioDoes)
{
    std::string a, c;
    for (int i = 0; i < 150; ++i) {
        a += i % 2 ? "春" : "山";
        c += i % 2 ? "秋" : "水";
    }
    const std::string b = "今天天气很好", d = "我们去公园散步吧";
    auto params = params_for(a + "。" + b + "。" + c + "。" + d + "。");
    params.format = GetParam().format;
    params.subtitles = true;
    const synthesis::ComposeResult outcome = compose(params);
    ASSERT_EQ(outcome.value, result::success) << outcome.reason;
    ASSERT_TRUE(outcome.subtitles.has_value());
    EXPECT_EQ(outcome.subtitles->problem, "");

    const auto cues = read_srt(audio_file(params.file_name + ".srt"));
    ASSERT_TRUE(cues.has_value());
    const auto cue_of = [&](const std::string& text) {
        const auto found = std::find_if(cues->begin(), cues->end(), [&](const Cue& cue) {
            std::string joined;
            for (const std::string& line : cue.lines)
                joined += line;
            return joined == text;
        });
        EXPECT_NE(found, cues->end()) << text;
        return found;
    };
    const auto first_end = cue_of(b + "。");
    const auto second_end = cue_of(d + "。");
    ASSERT_TRUE(first_end != cues->end() && second_end == cues->end() - 1);
    EXPECT_EQ(cues->front().begin, "00:00:00,000");

    const auto piece = [&](const char* index) {
        return measured_duration("audioFiles/" + params.file_name + index + "." + params.format, params.format);
    };
    const microseconds piece0 = piece("0");
    const microseconds piece1 = piece("1");
    const microseconds slack = GetParam().tolerance + microseconds(500);  // and the rounding to milliseconds
    EXPECT_LE(std::chrono::abs(srt_milliseconds(first_end->end) - piece0), slack) << first_end->end;
    EXPECT_EQ((first_end + 1)->begin, first_end->end);
    EXPECT_LE(std::chrono::abs(srt_milliseconds(second_end->end) - (piece0 + piece1)), slack) << second_end->end;
}

INSTANTIATE_TEST_SUITE_P(Formats, ChunkSubtitles,
                         testing::Values(PieceCase{"wav", microseconds(1000)}, PieceCase{"pcm", microseconds(1000)},
                                         PieceCase{"mp3", mp3_frame}),
                         [](const auto& info) { return std::string(info.param.format); });

TEST_F(ComposeTest, AShortTextIsOneCueOverItsAudio)
{
    auto params = params_for("你好，世界。");
    params.subtitles = true;
    const synthesis::ComposeResult outcome = compose(params);
    ASSERT_EQ(outcome.value, result::success);
    const std::string srt_name = params.file_name + "0.srt";
    ASSERT_TRUE(outcome.subtitles.has_value());
    EXPECT_EQ(outcome.subtitles->file.filename(), srt_name);
    const microseconds audio = measured_duration("audioFiles/" + params.file_name + "0.wav", "wav");
    const std::string end = synthesis::srt_time(std::chrono::round<milliseconds>(audio));
    EXPECT_EQ(read_srt(audio_file(srt_name)), std::optional(std::vector<Cue>{{"00:00:00,000", end, {"你好，世界。"}}}));
}

}  // namespace
