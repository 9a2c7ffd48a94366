#include "run_log.h"

#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace run_log {
namespace {

// Level names in capitals, "WARNING" rather than spdlog's "warning": readers of the log match on them.
class level_name_flag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        const std::string_view name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<level_name_flag>(); }

private:
    static std::string_view level_name(spdlog::level::level_enum level)
    {
        static_assert(spdlog::level::trace == 0 && spdlog::level::critical == 5, "spdlog's levels in their order");
        static constexpr std::array<std::string_view, 6> names{"TRACE",   "DEBUG", "INFO",
                                                               "WARNING", "ERROR", "CRITICAL"};
        const auto index = static_cast<std::size_t>(level);
        return index < names.size() ? names[index] : "NOTSET";
    }
};

// Writes each record with one write(2) at the end of the file. A record the file takes only in
// part (a full disk) is cut off again, so that the file never holds half a record.
class whole_record_sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit whole_record_sink(int fd) : fd_(fd) {}
    ~whole_record_sink() override { ::close(fd_); }
    whole_record_sink(const whole_record_sink&) = delete;
    whole_record_sink& operator=(const whole_record_sink&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t record;
        formatter_->format(msg, record);
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        ssize_t written = 0;
        do
            written = ::write(fd_, record.data(), record.size());
        while (written < 0 && errno == EINTR);
        if (written > 0 && static_cast<std::size_t>(written) < record.size() && end >= 0)
            static_cast<void>(::ftruncate(fd_, end));
    }
    void flush_() override {}  // nothing is buffered

private:
    int fd_;
};

// How many bytes at the start of `rest` make a control character other than the line feed: 1
// for C0 and DEL, 2 for the C1 controls (U+0080 to U+009F), 0 for anything else.
std::size_t control_length(std::string_view rest)
{
    const auto byte = static_cast<unsigned char>(rest[0]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F)
        return 1;
    const bool c1 = byte == 0xC2 && rest.size() > 1 && (static_cast<unsigned char>(rest[1]) & 0xE0) == 0x80;
    return c1 ? 2 : 0;
}

// The message with its control characters written as \xNN, byte by byte: a record then cannot
// carry terminal escapes, nor a carriage return that hides what stands before it on a terminal.
std::string escape_controls(std::string_view message)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(message.size());
    while (!message.empty()) {
        std::size_t control = control_length(message);
        if (control == 0) {
            escaped += message.front();
            message.remove_prefix(1);
        }
        for (; control > 0; --control, message.remove_prefix(1)) {
            const auto byte = static_cast<unsigned char>(message.front());
            escaped += {'\\', 'x', hex[byte >> 4], hex[byte & 0xF]};
        }
    }
    return escaped;
}

std::string error_text(int error)
{
    return std::system_category().message(error);
}

bool is_other_than_regular_file(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

// Opens `path` for appending without ever blocking: a FIFO of that name would otherwise hold
// start-up until some reader came. A FIFO, a folder or a device is refused.
int open_for_appending(const std::string& path, std::string& failure)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        failure = is_other_than_regular_file(path) ? "不是普通文件" : error_text(errno);
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        failure = "不是普通文件";
        ::close(fd);
        return -1;
    }
    return fd;
}

// The active logger is swapped atomically so that records from other threads
// never see a half-replaced logger.
std::shared_ptr<spdlog::logger> active_logger;
std::mutex replace_mutex;

std::shared_ptr<spdlog::logger> current()
{
    return std::atomic_load(&active_logger);
}

void write(spdlog::level::level_enum level, std::string_view message, const Where& where)
{
    const auto logger = current();
    if (!logger)
        return;
    try {
        logger->log(spdlog::source_loc{where.file, where.line, where.function}, level, escape_controls(message));
    } catch (...) {
        // A record that cannot be written is lost; the caller carries on.
    }
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_formatter()
{
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<level_name_flag>('*');
    formatter->set_pattern("%Y-%m-%d %H:%M:%S,%e - %g[line:%#] - %*: %v");
    return formatter;
}

std::optional<std::string> open(const std::string& path)
{
    std::string failure;
    const int fd = open_for_appending(path, failure);
    if (fd < 0)
        return failure;
    try {
        auto sink = std::make_shared<whole_record_sink>(fd);
        auto logger = std::make_shared<spdlog::logger>("run_log", std::move(sink));
        logger->set_formatter(make_formatter());
        logger->set_level(spdlog::level::debug);
        logger->flush_on(spdlog::level::trace);
        std::lock_guard lock(replace_mutex);
        std::atomic_store(&active_logger, std::move(logger));
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

void close()
{
    std::lock_guard lock(replace_mutex);
    std::atomic_store(&active_logger, std::shared_ptr<spdlog::logger>{});
}

void info(std::string_view message, Where where)
{
    write(spdlog::level::info, message, where);
}

void warning(std::string_view message, Where where)
{
    write(spdlog::level::warn, message, where);
}

std::string banner(std::string_view title)
{
    const std::string stars(38, '*');
    return stars + std::string(title) + stars;
}

void start_banner(Where where)
{
    info(banner("开始记录"), where);
}

void end_banner(Where where)
{
    info(banner("结束记录"), where);
}

}  // namespace run_log
