// The last-settings file: the form's values of the last composition, read back at the next start.
#include <QComboBox>
#include <QLineEdit>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "GUI.h"
#include "run_log.h"

namespace {

constexpr char settings_path[] = "./voice_data.json";
// Made next to the settings file, so that renaming it over the old one never crosses a file system.
constexpr char temporary_template[] = "./.voice_data.json.XXXXXX";
// The writer's file is far smaller; anything bigger is not one of its files.
constexpr std::size_t largest_settings_file = 1 << 20;

std::string error_text(int error)
{
    return std::system_category().message(error);
}

// Only the characters JSON requires to be escaped are; every other one stands as itself.
std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[7];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string settings_text(const std::string& appkey, const std::string& token, int speech_rate, int volume,
                          const std::string& format, const std::string& voice)
{
    const std::pair<const char*, std::string> members[] = {
        {"appkey", json_string(appkey)},
        {"token", json_string(token)},
        {"speech_rate", std::to_string(speech_rate)},
        {"volume", std::to_string(volume)},
        {"format", json_string(format)},
        {"voice", json_string(voice)},
    };
    std::string text = "{\n";
    for (std::size_t i = 0; i < std::size(members); ++i) {
        text += std::string("    \"") + members[i].first + "\": " + members[i].second;
        text += i + 1 < std::size(members) ? ",\n" : "\n";
    }
    return text + "}";
}

std::optional<std::string> write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return error_text(errno);
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

// Writes a temporary file, readable by its owner only from the moment it exists, and renames
// it over the settings file: the file is never seen half written, and its old rights go with it.
std::optional<std::string> replace_settings_file(std::string_view text)
{
    std::string temporary = temporary_template;
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return error_text(errno);
    std::optional<std::string> failure = write_all(fd, text);
    if (!failure && ::fsync(fd) != 0)
        failure = error_text(errno);
    if (::close(fd) != 0 && !failure)
        failure = error_text(errno);
    if (!failure && ::rename(temporary.c_str(), settings_path) != 0)
        failure = error_text(errno);
    if (failure)
        ::unlink(temporary.c_str());
    return failure;
}

struct SettingsFile {
    bool exists = true;
    std::string text;
    std::string problem;  // empty when `text` holds the whole file
};

// Reads the file without ever blocking (a pipe of that name) or reading without end.
SettingsFile read_settings_file()
{
    const int fd = ::open(settings_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return {false, {}, {}};
        return {true, {}, "无法打开：" + error_text(errno)};
    }
    SettingsFile file;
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

enum class MemberType { string, integer };

// The member's value as the form shows it, or nothing and the problem noted. The value itself
// never goes into a problem: the file holds the token.
std::optional<QString> member_text(const nlohmann::json& object, const char* key, MemberType type,
                                   std::vector<std::string>& problems)
{
    const auto member = object.find(key);
    if (member == object.end()) {
        problems.push_back(std::string("缺少") + key);
        return std::nullopt;
    }
    if (type == MemberType::string && member->is_string())
        return QString::fromStdString(member->get<std::string>());
    if (type == MemberType::integer && member->is_number_integer())
        return QString::fromStdString(member->dump());
    problems.push_back(std::string(key) + (type == MemberType::string ? "不是字符串" : "不是整数"));
    return std::nullopt;
}

void select_item(QComboBox* box, const QString& text)
{
    const int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        box->setCurrentIndex(index);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : std::string(separator)) + part;
    return text;
}

}  // namespace

std::optional<std::string> MainUi::write_voice_info_json(const std::string& appkey, const std::string& token,
                                                         int speech_rate, int volume, const std::string& format,
                                                         const std::string& voice)
{
    return replace_settings_file(settings_text(appkey, token, speech_rate, volume, format, voice));
}

void MainUi::get_last_voice_info()
{
    const SettingsFile file = read_settings_file();
    if (!file.exists) {
        run_log::info("首次进行语音合成无json信息文件");
        return;
    }
    const std::vector<std::string> problems =
        file.problem.empty() ? apply_settings(file.text) : std::vector<std::string>{file.problem};
    if (problems.empty())
        run_log::info("读取json语音合成历史信息成功");
    else
        run_log::warning("json信息文件voice_data.json有误，未读取的设置保持默认：" + joined(problems, "；"));
}

// Applies every member it can use, in the form's order; the others keep their defaults.
// Returns what was wrong with the file, nothing for a file the writer made.
std::vector<std::string> MainUi::apply_settings(const std::string& text)
{
    const nlohmann::json settings = nlohmann::json::parse(text, nullptr, false);
    if (settings.is_discarded())
        return {"不是有效的JSON"};
    if (!settings.is_object())
        return {"不是JSON对象"};
    std::vector<std::string> problems;
    const struct {
        const char* key;
        MemberType type;
        QLineEdit* entry;
    } entries[] = {
        {"appkey", MemberType::string, right_bar_widget_appkey_input},
        {"token", MemberType::string, right_bar_widget_token_input},
        {"speech_rate", MemberType::integer, right_bar_widget_speech_rate_input},
        {"volume", MemberType::integer, right_bar_widget_volume_input},
    };
    const std::pair<const char*, QComboBox*> boxes[] = {
        {"format", right_bar_widget_format_input},
        {"voice", right_bar_widget_voice_input},
    };
    for (const auto& [key, type, entry] : entries)
        if (const auto value = member_text(settings, key, type, problems))
            entry->setText(*value);
    for (const auto& [key, box] : boxes)
        if (const auto value = member_text(settings, key, MemberType::string, problems))
            select_item(box, *value);
    return problems;
}
