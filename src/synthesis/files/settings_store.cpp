#include "settings_store.h"

#include <string_view>
#include <system_error>

#include "bounded_read.h"
#include "run_log.h"
#include "safe_file.h"

namespace synthesis {
namespace {

// The writer's file is far smaller; anything bigger is not one of its files.
constexpr std::size_t largest_settings_file = 1 << 20;

// Written beside the settings file, readable by its owner only from the moment it exists, and
// renamed over it: the file is never seen half written, and its old rights go with it.
std::optional<std::string> replace_settings_file(std::string_view text)
{
    if (const std::error_code error = write_whole_file(settings_path, text, 0600, Placement::replace))
        return error.message();
    return std::nullopt;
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
    const FileText file = read_bounded(settings_path, largest_settings_file);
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
