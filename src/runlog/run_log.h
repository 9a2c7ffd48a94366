// The program's run log: one append-only file, one record per call, written whole or not at all
// under the logger's own lock so that the UI thread, the job and the workers can share it.
// Control characters other than line breaks are written escaped (\x1b).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace spdlog {
class formatter;
}

namespace run_log {

inline constexpr const char file_name[] = "日志.log";

// Where a record is made, filled in at the caller as std::source_location::current() would be;
// spelled with the compiler built-ins that clang-tidy's clang reads too.
struct Where {
    static constexpr Where here(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                                const char* function = __builtin_FUNCTION())
    {
        return {file, line, function};
    }
    const char* file;
    int line;
    const char* function;
};

// Opens `path` for appending (creating it) and makes it the process's run log. Returns an error
// text when the file cannot be opened or is no regular file; the previous log, if any, stays.
std::optional<std::string> open(const std::string& path = file_name);

// Closes the run log; later records are dropped until `open` is called again.
void close();

void info(std::string_view message, Where where = Where::here());
void warning(std::string_view message, Where where = Where::here());

// 38 asterisks, the four-character title, 38 asterisks.
std::string banner(std::string_view title);
void start_banner(Where where = Where::here());
void end_banner(Where where = Where::here());

// The record layout, exposed so that tests can format a record made at a chosen instant.
std::unique_ptr<spdlog::formatter> make_formatter();

}  // namespace run_log
