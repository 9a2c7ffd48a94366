// The stand-in speaks: compositions against it leave audio files that sox reads as 16 kHz mono
// speech, following the request's rate, volume and voice. Needs sox (scripts/setup.sh).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "compose_fixture.h"

namespace {

using namespace compose_testing;
namespace result = synthesis::result;

struct Command {
    int status;
    std::string output;  // standard output and standard error
};

Command run(const std::string& command)
{
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {-1, "cannot run " + command};
    std::string output;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// One number that soxi prints for a file: -r rate, -c channels, -D duration in seconds.
double soxi(const std::string& option, const std::filesystem::path& file)
{
    const Command soxi = run("soxi " + option + " '" + file.string() + "'");
    EXPECT_EQ(soxi.status, 0) << soxi.output;
    return std::atof(soxi.output.c_str());
}

// What sox's stat effect tells of a file, decoded as sox would play it; raw pcm is read as the
// service's 16 kHz mono 16-bit samples. -1 for what sox did not tell.
struct Statistics {
    double seconds = -1;
    double rms = -1;      // root mean square amplitude, 1 being full scale
    double maximum = -1;  // largest amplitude
};

Statistics statistics(const std::filesystem::path& file, const std::string& format)
{
    const std::string input = format == "pcm" ? "-t raw -r 16000 -e signed-integer -b 16 -c 1 " : "";
    const Command sox = run("sox " + input + "'" + file.string() + "' -n stat");
    EXPECT_EQ(sox.status, 0) << sox.output;
    const std::pair<const char*, double Statistics::*> fields[] = {
        {"Length (seconds):", &Statistics::seconds},
        {"RMS     amplitude:", &Statistics::rms},
        {"Maximum amplitude:", &Statistics::maximum},
    };
    Statistics statistics;
    std::istringstream lines(sox.output);
    for (std::string line; std::getline(lines, line);)
        for (const auto& [label, field] : fields)
            if (line.starts_with(label))
                statistics.*field = std::atof(line.c_str() + std::string_view(label).size());
    EXPECT_GE(statistics.seconds, 0) << sox.output;
    EXPECT_GE(statistics.rms, 0) << sox.output;
    return statistics;
}

class Speech : public ComposeTest {
protected:
    // Composes `params` and returns the path of its one audio file.
    std::filesystem::path composed(synthesis::ComposeParams params)
    {
        params.file_name = "AUDIO_speech_" + std::to_string(compositions++) + "__";
        const synthesis::ComposeResult outcome = compose(params);
        EXPECT_EQ(outcome.value, result::success);
        return dir.path() / outcome.audio_file;
    }

    std::filesystem::path composed(const std::string& text, const std::string& format)
    {
        auto params = params_for(text);
        params.format = format;
        return composed(params);
    }

    int compositions = 0;
};

const std::string short_text = "你好。";
const std::string longer_text = "今天天气很好，我们一起去公园散步吧。";

class SpeechFile : public Speech, public ::testing::WithParamInterface<const char*> {};

TEST_P(SpeechFile, IsSixteenKilohertzMonoAndLastsLongerForALongerText)
{
    const std::string format = GetParam();
    const auto brief = composed(short_text, format);
    const auto longer = composed(longer_text, format);
    for (const auto& file : {brief, longer}) {
        SCOPED_TRACE(file.string());
        EXPECT_EQ(soxi("-r", file), 16000);
        EXPECT_EQ(soxi("-c", file), 1);
    }
    EXPECT_GT(soxi("-D", longer), 2 * soxi("-D", brief));
    EXPECT_GT(statistics(longer, format).seconds, 1.0) << "sox decodes the " << format;
}

INSTANTIATE_TEST_SUITE_P(Formats, SpeechFile, ::testing::Values("wav", "mp3"));

TEST_F(Speech, PcmHoldsTheSamplesOfTheWaveFile)
{
    const std::string wav = test_support::read_file(composed(longer_text, "wav"));
    const auto pcm_file = composed(longer_text, "pcm");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(test_support::read_file(pcm_file), wav.substr(44));
    EXPECT_NEAR(statistics(pcm_file, "pcm").seconds, (wav.size() - 44) / 32000.0, 0.001);
}

TEST_F(Speech, HelloWorldIsAboutASecondOfSoundNotSilence)
{
    const Statistics hello = statistics(composed("你好世界", "wav"), "wav");
    EXPECT_GT(hello.seconds, 0.5);
    EXPECT_LT(hello.seconds, 3.0);
    EXPECT_GT(hello.rms, 0.03);
    EXPECT_GT(hello.maximum, 0.2);
}

TEST_F(Speech, ALongRunWithoutPunctuationIsSpokenToItsEnd)
{
    // The text of sentences() without its full stop: nothing in it ends a clause.
    const auto run_of = [](std::size_t length) { return sentences(1, length).substr(0, 3 * length); };
    const double half = soxi("-D", composed(run_of(140), "wav"));
    const double whole = soxi("-D", composed(run_of(280), "wav"));
    EXPECT_GT(whole, 1.8 * half);
}

struct Variation {
    const char* name;
    const char* voice;
    int speech_rate;
    int volume;
    // Compares the varied file's statistics and bytes with those of Xiaoyun at rate 0, volume 50.
    std::function<void(const Statistics& base, const Statistics& varied, bool same_bytes)> check;
};

void PrintTo(const Variation& variation, std::ostream* out)
{
    *out << variation.name;
}

class SpeechVariation : public Speech, public ::testing::WithParamInterface<Variation> {};

TEST_P(SpeechVariation, ChangesTheSpeechAsTheServiceWould)
{
    const Variation& v = GetParam();
    auto base_params = params_for(longer_text, "Xiaoyun");
    base_params.speech_rate = 0;
    base_params.volume = 50;
    auto varied_params = base_params;
    varied_params.voice = v.voice;
    varied_params.speech_rate = v.speech_rate;
    varied_params.volume = v.volume;
    const auto base = composed(base_params);
    const auto varied = composed(varied_params);
    v.check(statistics(base, "wav"), statistics(varied, "wav"),
            test_support::read_file(base) == test_support::read_file(varied));
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, SpeechVariation,
    ::testing::Values(
        Variation{"twice_as_fast", "Xiaoyun", 500, 50,
                  [](const auto& base, const auto& varied, bool) { EXPECT_LT(varied.seconds, 0.7 * base.seconds); }},
        Variation{"half_as_fast", "Xiaoyun", -500, 50,
                  [](const auto& base, const auto& varied, bool) { EXPECT_GT(varied.seconds, 1.5 * base.seconds); }},
        Variation{"quieter", "Xiaoyun", 0, 10,
                  [](const auto& base, const auto& varied, bool) {
                      EXPECT_GT(varied.rms, 0);
                      EXPECT_LT(varied.rms, 0.5 * base.rms);
                  }},
        Variation{"silent", "Xiaoyun", 0, 0,
                  [](const auto&, const auto& varied, bool) { EXPECT_EQ(varied.maximum, 0); }},
        Variation{"male_voice", "Xiaogang", 0, 50, [](const auto&, const auto&, bool same) { EXPECT_FALSE(same); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Speech, TheSameRequestGivesTheSameBytesAfterManyOthers)
{
    const std::string first = standin::Service::audio_for(longer_text, "wav");
    for (int i = 0; i < 70; ++i)  // more than the stand-in keeps at hand
        standin::Service::audio_for("第" + std::to_string(i) + "句。", "wav");
    EXPECT_EQ(standin::Service::audio_for(longer_text, "wav"), first);
}

}  // namespace
