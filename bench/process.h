// What a benchmark's child process reports, and the measures a process takes of itself.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// A report file of "key=value" lines.
std::map<std::string, std::string> read_report(const std::filesystem::path& file);

// The value of `key`, read as a number, or nothing when the report lacks it.
std::optional<double> number(const std::map<std::string, std::string>& report, const std::string& key);

// A value from the status file of this process, in kB: "VmRSS", "VmHWM".
long status_kb(const std::string& field);

// Seconds on the monotonic clock, the same in every process of the machine.
double monotonic_seconds();

}  // namespace bench
