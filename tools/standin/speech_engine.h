// Real Mandarin speech for the stand-in's answers: espeak-ng's Mandarin voice, mono at one of the
// service's sample rates, in the format a request asks for. espeak-ng runs in talvenir-speech processes.
#pragma once

#include <chrono>
#include <compare>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace standin {

// What a synthesis request of the service gets when it leaves a parameter out.
constexpr char default_voice[] = "Xiaoyun";
constexpr int default_speech_rate = 0;
constexpr int default_volume = 50;
constexpr int default_pitch_rate = 0;
constexpr int default_sample_rate = 16000;

// A stretch of what is said: words, or a pause without any.
struct SpeechPart {
    std::string text;  // empty for a pause
    std::chrono::milliseconds pause{0};
    auto operator<=>(const SpeechPart&) const = default;
};

struct SpeechRequest {
    std::vector<SpeechPart> parts;
    std::string voice = default_voice;      // a service voice id, in any case; unknown ids speak as the default voice
    int speech_rate = default_speech_rate;  // -500 (half speed) to 500 (twice as fast)
    int volume = default_volume;            // 0 (silent) to 100
    int pitch_rate = default_pitch_rate;    // -500 (lowest) to 500 (highest)
    int sample_rate = default_sample_rate;  // of the audio, in samples a second
};

// A sentence of the spoken text and when the audio says it, as espeak-ng reports it.
struct SpokenSentence {
    std::string text;  // of the parts' texts joined, from where the sentence starts to where the next one starts
    int begin_ms = 0;
    int end_ms = 0;
};

// Audio bytes in one of the service's formats, or why the engine could not make them.
struct Audio {
    std::string bytes;
    std::string problem;  // empty when `bytes` holds the audio
    std::vector<SpokenSentence> sentences;
};

// `format` is "pcm", "wav" or "mp3". The same request always gives the same bytes; a request
// spoken a short while ago is answered from memory, without waiting for the engine.
Audio speak(const SpeechRequest& request, std::string_view format);

// Starts speaking without waiting, so that a later speak() of the same request is quick.
void speak_ahead(const SpeechRequest& request, std::string_view format);

// Audio spoken ahead and kept until cleared, however much else is spoken meanwhile.
class PreparedSpeech {
public:
    // Speaks the request now and keeps its audio; the engine's problem when it failed.
    tl::expected<void, std::string> prepare(const SpeechRequest& request, std::string_view format);
    // The audio prepared for the request, or nothing.
    std::shared_ptr<const Audio> find(const SpeechRequest& request, std::string_view format) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const Audio>> kept_;  // by what the engine is asked
};

}  // namespace standin
