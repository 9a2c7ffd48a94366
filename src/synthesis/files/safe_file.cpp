#include "safe_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace synthesis {
namespace {

std::error_code last_error()
{
    return {errno, std::system_category()};
}

// Hidden, and named after its target so that a stray one tells where it came from.
std::filesystem::path temporary_name(const std::filesystem::path& target)
{
    thread_local std::mt19937 random{std::random_device{}()};
    char suffix[9];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    return target.parent_path() / ("." + target.filename().string() + "." + suffix + ".part");
}

constexpr int attempts_at_a_free_temporary = 100;

}  // namespace

std::error_code write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return last_error();
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    close();
}

int FileDescriptor::release() noexcept
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

std::error_code FileDescriptor::close()
{
    if (fd_ < 0)
        return {};
    // After close fails the descriptor is gone all the same (Linux), so it is never retried.
    const int result = ::close(release());
    return result == 0 ? std::error_code{} : last_error();
}

std::optional<PendingFile> PendingFile::create_beside(const std::filesystem::path& target, mode_t mode,
                                                      std::error_code& error)
{
    for (int attempt = 0; attempt < attempts_at_a_free_temporary; ++attempt) {
        std::filesystem::path temporary = temporary_name(target);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            error.clear();
            return PendingFile(FileDescriptor(fd), std::move(temporary));
        }
        error = last_error();
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : file_(std::move(other.file_)), temporary_(std::move(other.temporary_)), gathered_(std::move(other.gathered_))
{
    other.temporary_.clear();
}

PendingFile::~PendingFile()
{
    file_.close();
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

std::error_code PendingFile::write(std::string_view bytes)
{
    if (gathered_.size() + bytes.size() > gathered_bytes_at_most)
        if (const std::error_code error = write_gathered())
            return error;
    if (bytes.size() >= gathered_bytes_at_most)
        return write_all(file_.get(), bytes);
    if (gathered_.capacity() < gathered_bytes_at_most)
        gathered_.reserve(gathered_bytes_at_most);
    gathered_.append(bytes);
    return {};
}

std::error_code PendingFile::write_gathered()
{
    const std::error_code error = write_all(file_.get(), gathered_);
    gathered_.clear();
    return error;
}

std::error_code PendingFile::finish_writing()
{
    if (!file_)
        return {};
    if (const std::error_code error = write_gathered()) {
        file_.close();
        return error;
    }
    if (::fsync(file_.get()) != 0) {
        const std::error_code error = last_error();
        file_.close();
        return error;
    }
    return file_.close();
}

std::error_code PendingFile::place(const std::filesystem::path& target, Placement placement)
{
    if (const std::error_code error = finish_writing())
        return error;
    std::error_code error;
    if (placement == Placement::keep_existing)
        error = rename_keeping_existing(temporary_, target);
    else if (::rename(temporary_.c_str(), target.c_str()) != 0)
        error = last_error();
    if (!error)
        temporary_.clear();
    return error;
}

std::error_code write_whole_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                                 Placement placement)
{
    std::error_code error;
    std::optional<PendingFile> file = PendingFile::create_beside(target, mode, error);
    if (!file)
        return error;
    if (const std::error_code written = file->write(bytes))
        return written;
    return file->place(target, placement);
}

std::error_code rename_keeping_existing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return last_error();
    // A file system without that flag: a hard link, which never replaces, then the old name goes.
    if (::link(from.c_str(), to.c_str()) != 0)
        return last_error();
    ::unlink(from.c_str());
    return {};
}

}  // namespace synthesis
