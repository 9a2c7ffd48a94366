// Reading a small file of ours whole: never blocking on a pipe of that name, never reading
// without end, and saying in the user's words why a file could not be read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace synthesis {

struct FileText {
    bool exists = true;
    std::string text;
    std::string problem;  // empty when `text` holds the whole file
};

// The file at `path` when it is a regular file of at most `limit` bytes.
FileText read_bounded(const std::filesystem::path& path, std::size_t limit);

}  // namespace synthesis
