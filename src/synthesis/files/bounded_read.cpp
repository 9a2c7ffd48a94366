#include "bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "lengths.h"

namespace synthesis {
namespace {

std::string error_text(int error)
{
    return std::system_category().message(error);
}

}  // namespace

FileText read_bounded(const std::filesystem::path& path, std::size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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
        else if (file.text.size() + static_cast<std::size_t>(got) > limit)
            file.problem = "文件大于" + size_text(limit);
        else
            file.text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return file;
}

}  // namespace synthesis
