// Writing a file that no one ever sees half written: the bytes go to a temporary beside the
// target, created exclusively, which is flushed and then renamed into place, either over the
// target or only where no file is. A temporary that is not placed is removed, however its holder
// ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace synthesis {

// An open file descriptor, closed with its holder.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() noexcept;
    // Closes now, so that a failure of the last write that close reports is not lost.
    std::error_code close();

private:
    int fd_;
};

// Where a placed file may go.
enum class Placement {
    replace,        // over a file of that name, in one step
    keep_existing,  // only where no file is; otherwise std::errc::file_exists
};

class PendingFile {
public:
    // A new, empty temporary beside `target`, created with `mode` less the umask.
    static std::optional<PendingFile> create_beside(const std::filesystem::path& target, mode_t mode,
                                                    std::error_code& error);

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    ~PendingFile();

    // The bytes are gathered and written in large blocks: a write of every small part that the
    // network hands over costs the file system about twice the CPU. A failure to write may
    // therefore be reported by a later write() or by place().
    std::error_code write(std::string_view bytes);
    // For a writer of its own (a sound file library) on a file that write() has not been used on.
    int descriptor() const { return file_.get(); }
    const std::filesystem::path& temporary() const { return temporary_; }

    // Flushes the bytes to the disk (once) and renames the temporary to `target`. When the name
    // is taken under keep_existing the temporary stays, so that another name can be tried.
    std::error_code place(const std::filesystem::path& target, Placement placement);

private:
    PendingFile(FileDescriptor file, std::filesystem::path temporary)
        : file_(std::move(file)), temporary_(std::move(temporary))
    {}
    std::error_code write_gathered();
    std::error_code finish_writing();

    static constexpr std::size_t gathered_bytes_at_most = 256 * 1024;

    FileDescriptor file_;
    std::filesystem::path temporary_;  // empty once placed or handed on
    std::string gathered_;             // written to the file when full, and before it is placed
};

// `bytes` as the whole file at `target`, through a temporary created with `mode` less the umask.
std::error_code write_whole_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                                 Placement placement);

// All of `bytes` to `fd`, however many writes that takes.
std::error_code write_all(int fd, std::string_view bytes);

// Renames `from` to `to` unless a file is at `to` already (std::errc::file_exists then).
std::error_code rename_keeping_existing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace synthesis
