#include "stale_temporaries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>
#include <system_error>

namespace synthesis {
namespace {

bool is_download_temporary(std::string_view name)
{
    return name.size() > std::string_view("..part").size() && name.starts_with('.') && name.ends_with(".part");
}

// The safe writer's temporary of the settings file, or mkostemp's six letters and digits after
// its name, as earlier versions left them.
bool is_settings_temporary(std::string_view name)
{
    constexpr std::string_view prefix = ".voice_data.json.";
    if (name.starts_with(prefix) && is_download_temporary(name))
        return true;
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6)
        return false;
    name.remove_prefix(prefix.size());
    return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c); });
}

// A symbolic link or another user's file of that name is not ours, whatever it is called; a file
// written lately may belong to another instance working in the same folder.
bool is_own_stale_regular_file(const std::filesystem::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    const auto modified = std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec);
    return std::chrono::system_clock::now() - modified > stale_after;
}

std::size_t remove_matching(const std::filesystem::path& folder, bool (*is_ours)(std::string_view))
{
    std::size_t removed = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::filesystem::path& path = entry.path();
        if (is_ours(path.filename().native()) && is_own_stale_regular_file(path) && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

}  // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& audio_folder,
                                     const std::filesystem::path& settings_folder)
{
    return remove_matching(audio_folder, is_download_temporary) +
           remove_matching(settings_folder, is_settings_temporary);
}

}  // namespace synthesis
