// The service's audio formats, made from mono 16-bit little-endian samples ("pcm").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace standin {

// A RIFF/WAVE file: a 44-byte header, then the samples, `sample_rate` of them a second.
std::string wav_file(std::string_view pcm, int sample_rate);

// An MPEG Layer III stream, mono at `sample_rate` (8, 16, 24 or 48 kHz, as the service's rates are),
// or nothing when the encoder fails.
std::optional<std::string> mp3_file(std::string_view pcm, int sample_rate);

}  // namespace standin
