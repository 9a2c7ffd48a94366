// Running a helper program as a child process and reading what it reports.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct ChildRun {
    double spawned_at = 0;  // monotonic_seconds() just before the child was started
    int exit_code = -1;     // -1: it could not be started or did not exit normally
};

// Runs `program` with `arguments` in `working_dir` and waits for it. `environment` entries are
// added to (or replace) this process's own; the child's standard output and error go to `output`.
ChildRun run_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, const std::filesystem::path& working_dir,
                   const std::filesystem::path& output);

// A report file of "key=value" lines.
std::map<std::string, std::string> read_report(const std::filesystem::path& file);

// The value of `key`, read as a number, or nothing when the report lacks it.
std::optional<double> number(const std::map<std::string, std::string>& report, const std::string& key);

// A value from the status file of this process, in kB: "VmRSS", "VmHWM".
long status_kb(const std::string& field);

// Seconds on the monotonic clock, the same in every process of the machine.
double monotonic_seconds();

}  // namespace bench
