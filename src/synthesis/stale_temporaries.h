// Temporary files that a run of ours left behind when it was killed or crashed.
#pragma once

#include <cstddef>
#include <filesystem>

namespace synthesis {

// Removes our own temporary files: ".<name>.part" ones in `audio_folder` (downloads and
// subtitles being written) and ".voice_data.json.XXXXXX" ones in `settings_folder` (the
// settings file being replaced; they hold the token). Only regular files owned by this user
// are removed, nothing else is looked into. Returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& audio_folder,
                                     const std::filesystem::path& settings_folder);

}  // namespace synthesis
