// Files of a test or benchmark run: private folders that go away with everything in them, and
// whole files read and written at once. Each of these throws when it cannot do its job, so that a
// run that cannot make, read or write its file stops loudly instead of going on with nothing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// A fresh folder under the system's temporary folder, "<prefix>-XXXXXX", removed on destruction.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "talvenir-test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A scratch folder that is the process's working directory while it lives; on destruction the
// process goes back to where it was and the folder is removed.
class TempWorkDir {
public:
    explicit TempWorkDir(const std::string& prefix = "talvenir-test");
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;
    const std::filesystem::path& path() const { return scratch_.path(); }

private:
    std::filesystem::path previous_;
    ScratchDir scratch_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// The names in `folder`, sorted, hidden ones included; none when there is no such folder.
std::vector<std::string> file_names(const std::filesystem::path& folder);

}  // namespace test_support
