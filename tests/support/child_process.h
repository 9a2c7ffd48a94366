// A program run as a child process, its standard streams on files, for the tests that run the
// program as a whole and the benchmarks that measure it from outside.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// What a child is given and where its standard streams go.
struct ChildSetup {
    std::map<std::string, std::string> environment = {};  // added to this process's variables, or in place of them
    // Which of this process's own variables the child inherits; every one when empty.
    std::function<bool(std::string_view name)> inherits = {};
    std::filesystem::path working_dir = {};  // this process's when empty
    std::filesystem::path input = "/dev/null";
    std::filesystem::path output = {};  // standard output; standard error too unless one of these is given:
    std::filesystem::path errors = {};
    int errors_fd = -1;  // standard error on this open file (a terminal), in place of `errors`
};

class ChildProcess {
public:
    // Starts `program` with `arguments`; whether it could be started, wait() tells.
    ChildProcess(const std::filesystem::path& program, std::vector<std::string> arguments, ChildSetup setup);
    // A child still running is killed, so that no test leaves one behind.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for the end: the exit status, 128 and the signal that ended it, or -1 when it did not start.
    int wait();
    void signal(int number) const;  // only while it has not been waited for

    // What it wrote on its standard output, and on its standard error when that went to a file.
    std::string output() const;
    std::string errors() const;

private:
    ChildSetup setup_;
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace test_support
