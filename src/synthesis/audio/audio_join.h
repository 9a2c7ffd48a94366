// The pieces of a long text joined, in order and without re-encoding, into one audio file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "safe_file.h"

namespace synthesis {

// Writes the pieces, in order, into `joined` as one file of `format`: mp3 frame by frame without
// the pieces' tags and info frames (a fresh one with the total frame count leads a stream of
// varying bit rate); wav under one header, every piece of the same sample format; pcm byte for byte. The reason,
// naming the piece by its number, when they cannot be joined.
std::optional<std::string> join_audio(const std::vector<std::filesystem::path>& pieces, const std::string& format,
                                      PendingFile& joined);

}  // namespace synthesis
