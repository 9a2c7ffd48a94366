// Real Mandarin speech for the stand-in's answers: espeak-ng's Mandarin voice, at the service's
// 16 kHz mono, in the format a request asks for. espeak-ng runs in talvenir-speech processes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace standin {

// What a synthesis request of the service gets when it leaves a parameter out.
constexpr char default_voice[] = "Xiaoyun";
constexpr int default_speech_rate = 0;
constexpr int default_volume = 50;

struct SpeechRequest {
    std::string text;
    std::string voice = default_voice;      // a service voice id; unknown ids speak as the default voice
    int speech_rate = default_speech_rate;  // -500 (half speed) to 500 (twice as fast)
    int volume = default_volume;            // 0 (silent) to 100
};

// A sentence of the spoken text and when the audio says it, as espeak-ng reports it.
struct SpokenSentence {
    std::string text;  // from where the sentence starts to where the next one starts
    int begin_ms = 0;
    int end_ms = 0;
};

// Audio bytes in one of the service's formats, or why the engine could not make them.
struct Audio {
    std::string bytes;
    std::string problem;  // empty when `bytes` holds the audio
    std::vector<SpokenSentence> sentences;
};

// `format` is "pcm", "wav" or "mp3". The same request always gives the same bytes.
Audio speak(const SpeechRequest& request, std::string_view format);

// Starts speaking without waiting, so that a later speak() of the same request is quick.
void speak_ahead(const SpeechRequest& request, std::string_view format);

}  // namespace standin
