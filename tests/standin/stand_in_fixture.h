// A stand-in service for one test, spoken to by plain HTTPS clients that trust only the CA made
// for the run; and the measures the tests take of the speech it answers with.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace standin_testing {

using nlohmann::json;

class StandInFixture : public ::testing::Test {
protected:
    explicit StandInFixture(standin::Options options = {});

    standin::Service& service() { return live_.service(); }
    std::unique_ptr<httplib::SSLClient> client();

    httplib::Result get(const std::string& target, const httplib::Headers& headers = {});
    httplib::Result post_json(const std::string& path, const std::string& body, const httplib::Headers& headers = {});

    // A short-text GET of demo-appkey with demo-token; `parameters` ("&format=wav...") follow the text.
    httplib::Result synthesize(const std::string& text, const std::string& parameters = "");

    // The submission of a long-text task of demo-appkey; `tts_request` members replace the defaults
    // (voice Xiaoyun, sample_rate 16000, format pcm, no subtitles).
    static json long_text_submission(const std::string& text, const json& tts_request = json::object());
    // Submits the task and polls it once, the service answering at once.
    json finished_task(const std::string& text, const json& tts_request = json::object());
    // The audio a finished task's address holds.
    std::string task_audio(const json& finished);

private:
    test_support::TempWorkDir dir_;
    test_support::LiveService live_;
};

// --- measures of speech ---

// The samples of mono 16-bit little-endian pcm.
std::vector<std::int16_t> samples_of(const std::string& pcm);

// The fields of a RIFF/WAVE file's header that tell its sound.
struct WaveFormat {
    int channels = 0;
    int sample_rate = 0;
    int bits = 0;
    std::size_t data_bytes = 0;
};
WaveFormat wave_format(const std::string& wav);

// The sample rate that the frame header an MPEG audio stream starts with names; 0 without one.
int mp3_sample_rate(const std::string& mp3);

// Root mean square of the samples, 32767 being full scale.
double loudness(const std::vector<std::int16_t>& samples);

// The voice's fundamental frequency: the median over the voiced 40 ms frames of the lag that
// best repeats each, by autocorrelation; 0 when nothing is voiced.
double fundamental_hz(const std::vector<std::int16_t>& samples, int sample_rate);

// The longest run of samples all within a whisper of silence, in milliseconds.
double longest_silence_ms(const std::vector<std::int16_t>& samples, int sample_rate);

}  // namespace standin_testing
