// The subtitles of each route of a composition, written beside its audio.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compose_types.h"
#include "subtitles.h"

namespace synthesis {

// Writes srt_text(sentences) to a temporary beside `target` and places it there, never over
// another file. Returns why it could not, or nothing when the file is there.
std::optional<std::string> write_srt(const std::filesystem::path& target, const std::vector<TimedSentence>& sentences);

// The subtitles of a saved long-text task, from the service's `sentences` (nothing when its answer
// held none), checked against the audio's `duration` (nothing when it could not be read) and
// written to `target`.
SubtitleOutcome subtitles_from_service(const std::optional<nlohmann::json>& sentences,
                                       std::optional<std::chrono::microseconds> duration,
                                       const std::filesystem::path& target);

// The subtitles of audio made of consecutive pieces of these `durations` in their order (nothing for
// one that could not be read), each saying its sentences: a piece starts where the durations of
// those before it end, and its sentences share its time in proportion to their code points.
SubtitleOutcome subtitles_of_pieces(const std::vector<std::vector<std::string>>& sentences,
                                    const std::vector<std::optional<std::chrono::microseconds>>& durations,
                                    const std::filesystem::path& target);

}  // namespace synthesis
