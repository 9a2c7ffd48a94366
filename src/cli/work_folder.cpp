#include "work_folder.h"

#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "environment.h"
#include "run_log.h"
#include "settings_store.h"
#include "stale_temporaries.h"

namespace {

using Entered = tl::expected<std::optional<std::filesystem::path>, std::string>;

Entered enter(const std::string& folder)
{
    std::error_code error;
    std::filesystem::path start = std::filesystem::current_path(error);
    if (error)
        return tl::unexpected("无法确定当前所在的文件夹：" + error.message());
    if (::chdir(folder.c_str()) != 0)
        return tl::unexpected("无法进入工作文件夹 " + folder + "：" + std::strerror(errno));
    return start;
}

// Its settings file holds the token: the folder is the user's alone.
std::optional<std::string> make_private_folder(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "无法创建个人文件夹 " + folder + "：" + std::strerror(errno);
    return std::nullopt;
}

}  // namespace

// Without HOME the toolkit falls back to "/", and the folder would land at the root.
std::string user_folder()
{
    if (!environment_value("HOME") && !environment_value("XDG_DATA_HOME"))
        return {};
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString() + "/talvenir";
}

// The settings file's temporaries hold the token.
void remove_what_a_killed_run_left(const std::filesystem::path& audio_folder)
{
    const std::size_t removed = synthesis::remove_stale_temporaries(
        audio_folder, std::filesystem::path(synthesis::settings_path).parent_path());
    if (removed > 0)
        run_log::info("已删除上次异常退出留下的临时文件 " + std::to_string(removed) + " 个");
}

Entered enter_work_folder(const Invocation& invocation)
{
    if (invocation.workdir)
        return enter(*invocation.workdir);
    if (!invocation.user_folder)
        return std::nullopt;
    const std::string folder = user_folder();
    if (folder.empty())
        return tl::unexpected(std::string("找不到个人文件夹：HOME 未设置"));
    if (auto failure = make_private_folder(folder))
        return tl::unexpected(*failure);
    return enter(folder);
}
