// The service's audio formats, made from 16 kHz mono 16-bit little-endian samples ("pcm").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace standin {

constexpr int service_sample_rate = 16000;

// A RIFF/WAVE file: a 44-byte header, then the samples.
std::string wav_file(std::string_view pcm);

// An MPEG-2 Layer III stream at 16 kHz mono, or nothing when the encoder fails.
std::optional<std::string> mp3_file(std::string_view pcm);

}  // namespace standin
