// Files of a benchmark run: a private folder that goes away with everything in it.
#pragma once

#include <filesystem>
#include <string>

namespace bench {

class ScratchDir {
public:
    ScratchDir();  // under the system's temporary folder
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);                        // empty when it cannot be read
void write_file(const std::filesystem::path& path, const std::string& content);  // throws when it cannot

}  // namespace bench
