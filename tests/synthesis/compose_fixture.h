// A composition against the stand-in, from a private working directory with its own run log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_log.h"
#include "sample_text.h"
#include "service_fixture.h"
#include "voiceComposeByUrl.h"

namespace compose_testing {

inline synthesis::ComposeParams params_for(std::string text, std::string voice = "Xiaoyun")
{
    return {"demo-appkey", "demo-token", std::move(voice), -100, "wav", 100, "AUDIO_2026121_93015__", std::move(text)};
}

// The audio the stand-in speaks `text` with for a short-text or chunk request of `params`.
inline std::string short_text_audio(const synthesis::ComposeParams& params, const std::string& text)
{
    return standin::Service::audio_for(text, params.format, params.voice, params.speech_rate, params.volume);
}

// The audio of a long-text task of `params`: its voice at the service's default rate and volume.
inline std::string long_text_audio(const synthesis::ComposeParams& params)
{
    return standin::Service::audio_for(params.text, params.format, params.voice);
}

// Names in ./audioFiles, sorted, hidden temporaries included.
inline std::vector<std::string> audio_files()
{
    return test_support::file_names("audioFiles");
}

inline std::string audio_file(const std::string& name)
{
    return test_support::read_file(std::filesystem::path("audioFiles") / name);
}

using test_support::sentences;

class ComposeTest : public ::testing::Test {
protected:
    explicit ComposeTest(standin::Options options = {}) : live(dir.path() / "pki", std::move(options))
    {
        run_log::open();
    }
    ~ComposeTest() override { run_log::close(); }

    synthesis::ComposeResult compose(const synthesis::ComposeParams& params)
    {
        return synthesis::compose(params, live.config());
    }

    std::string run_log_text() const { return test_support::read_file(dir.path() / run_log::file_name); }

    standin::Service& service() { return live.service(); }

    test_support::TempWorkDir dir;
    test_support::LiveService live;
};

}  // namespace compose_testing
