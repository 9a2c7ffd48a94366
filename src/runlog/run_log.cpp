#include "run_log.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <atomic>
#include <mutex>

namespace run_log {
namespace {

// Level names as the log has always shown them: "WARNING", not spdlog's "warning".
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
        switch (level) {
        case spdlog::level::trace: return "TRACE";
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return "INFO";
        case spdlog::level::warn: return "WARNING";
        case spdlog::level::err: return "ERROR";
        case spdlog::level::critical: return "CRITICAL";
        default: return "NOTSET";
        }
    }
};

// The active logger is swapped atomically so that records from other threads
// never see a half-replaced logger.
std::shared_ptr<spdlog::logger> active_logger;
std::mutex replace_mutex;

std::shared_ptr<spdlog::logger> current()
{
    return std::atomic_load(&active_logger);
}

void write(spdlog::level::level_enum level, std::string_view message, const std::source_location& where)
{
    const auto logger = current();
    if (!logger)
        return;
    try {
        logger->log(spdlog::source_loc{where.file_name(), static_cast<int>(where.line()), where.function_name()},
                    level, message);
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
    try {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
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

void info(std::string_view message, std::source_location where)
{
    write(spdlog::level::info, message, where);
}

void warning(std::string_view message, std::source_location where)
{
    write(spdlog::level::warn, message, where);
}

std::string banner(std::string_view title)
{
    const std::string stars(38, '*');
    return stars + std::string(title) + stars;
}

void start_banner(std::source_location where)
{
    info(banner("开始记录"), where);
}

void end_banner(std::source_location where)
{
    info(banner("结束记录"), where);
}

}  // namespace run_log
