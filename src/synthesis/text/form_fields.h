// The compose form's fields as the window, the command line and the checks share them: the
// ranges of its numbers, the audio formats it offers, and the values a new form starts with.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace synthesis {

struct ValueRange {
    int minimum;
    int maximum;
    constexpr bool contains(int value) const { return value >= minimum && value <= maximum; }
};

inline constexpr ValueRange speech_rate_range{-500, 500};
inline constexpr ValueRange volume_range{0, 100};

// The formats both synthesis interfaces speak, in the order the form offers them; each is also the
// extension of its files.
inline constexpr std::array<std::string_view, 3> audio_formats{"mp3", "wav", "pcm"};

constexpr bool is_audio_format(std::string_view format)
{
    return std::find(audio_formats.begin(), audio_formats.end(), format) != audio_formats.end();
}

// A new form, before the settings file or the user change it.
inline constexpr std::string_view default_speech_rate = "-100";
inline constexpr std::string_view default_volume = "100";
inline constexpr std::string_view default_format = audio_formats.front();
inline constexpr std::string_view default_voice_name = "小云";

}  // namespace synthesis
