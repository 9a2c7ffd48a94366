#include "settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "run_log.h"
#include "safe_file.h"

namespace synthesis {
namespace {

// The writer's file is far smaller; anything bigger is not one of its files.
constexpr std::size_t largest_settings_file = 1 << 20;

std::string error_text(int error)
{
    return std::system_category().message(error);
}

// Written beside the settings file, readable by its owner only from the moment it exists, and
// renamed over it: the file is never seen half written, and its old rights go with it.
std::optional<std::string> replace_settings_file(std::string_view text)
{
    std::error_code error;
    std::optional<PendingFile> file = PendingFile::create_beside(settings_path, 0600, error);
    if (!file)
        return error.message();
    error = file->write(text);
    if (!error)
        error = file->place(settings_path, Placement::replace);
    if (error)
        return error.message();
    return std::nullopt;
}

struct FileText {
    bool exists = true;
    std::string text;
    std::string problem;  // empty when `text` holds the whole file
};

FileText read_bounded(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return {false, {}, {}};
        return {true, {}, "无法打开：" + error_text(errno)};
    }
    FileText file;
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        file.problem = "无法读取：" + error_text(errno);
    else if (S_ISDIR(status.st_mode))
        file.problem = "是一个文件夹";
    else if (!S_ISREG(status.st_mode))
        file.problem = "不是普通文件";
    while (file.problem.empty()) {
        char buffer[8192];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            file.problem = "无法读取：" + error_text(errno);
        else if (got == 0)
            break;
        else if (file.text.size() + static_cast<std::size_t>(got) > largest_settings_file)
            file.problem = "文件大于1 MB";
        else
            file.text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return file;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : std::string(separator)) + part;
    return text;
}

}  // namespace

std::optional<std::string> write_settings_file(const StoredSettings& settings)
{
    return replace_settings_file(settings_text(settings));
}

LastSettings read_settings_file()
{
    const FileText file = read_bounded(settings_path);
    LastSettings settings;
    settings.found = file.exists;
    if (!file.exists)
        return settings;
    if (!file.problem.empty()) {
        settings.problems.push_back(file.problem);
        return settings;
    }
    return settings_from_text(file.text);
}

void log_settings_read(const LastSettings& settings)
{
    if (!settings.found)
        run_log::info("首次进行语音合成无json信息文件");
    else if (settings.problems.empty())
        run_log::info("读取json语音合成历史信息成功");
    else
        run_log::warning("json信息文件voice_data.json有误，未读取的设置保持默认：" + joined(settings.problems, "；"));
}

}  // namespace synthesis
