// Temporary files that a run of ours left behind when it was killed or crashed.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace synthesis {

// Removes our own temporary files: ".<name>.part" ones in `audio_folder` (downloads and
// subtitles being written) and ".voice_data.json.XXXXXX" ones in `settings_folder` (the
// settings file being replaced; they hold the token). Only regular files owned by this user
// are removed, nothing else is looked into. Returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& audio_folder,
                                     const std::filesystem::path& settings_folder);

// A temporary being written gets new bytes far more often than this (a transfer slower than the
// client's bounds is stopped), so one untouched for longer belongs to no running instance.
inline constexpr std::chrono::minutes stale_after{10};

}  // namespace synthesis
