// What the stand-in knows of the service's voices, by their ids in any case: which speak as a
// man, which take emotions, and at which sample rates each can speak.
#pragma once

#include <string_view>

namespace standin {

bool is_male_voice(std::string_view voice);

// The *_emo voices, the only ones whose SSML may hold <emotion>.
bool is_emotion_voice(std::string_view voice);

// Every voice speaks at 8000 and 16000 samples a second; a few also at 24000, fewer at 48000.
bool speaks_at(std::string_view voice, int sample_rate);

}  // namespace standin
