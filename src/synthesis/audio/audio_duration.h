// How long an audio file of the service's formats plays, read from the file itself.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace synthesis {

// wav and pcm (the service's 16 kHz mono 16-bit samples) from their sample counts, mp3 from its
// frames as a decoder plays them. Nothing when the file cannot be read as `format`.
std::optional<std::chrono::microseconds> audio_duration(const std::filesystem::path& file, std::string_view format);

}  // namespace synthesis
