#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scratch.h"

extern char** environ;

namespace test_support {
namespace {

std::vector<std::string> child_environment(const ChildSetup& setup)
{
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text = *entry;
        const std::string name(text.substr(0, text.find('=')));
        if (!setup.environment.count(name) && (!setup.inherits || setup.inherits(name)))
            merged.emplace_back(text);
    }
    for (const auto& [name, value] : setup.environment)
        merged.push_back(name + "=" + value);
    return merged;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The standard streams and working directory of `setup`, as the spawn's file actions.
class FileActions {
public:
    explicit FileActions(const ChildSetup& setup)
    {
        posix_spawn_file_actions_init(&actions_);
        constexpr int written = O_WRONLY | O_CREAT | O_TRUNC;
        if (!setup.working_dir.empty())
            posix_spawn_file_actions_addchdir_np(&actions_, setup.working_dir.c_str());
        posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, setup.input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, setup.output.c_str(), written, 0600);
        if (setup.errors_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions_, setup.errors_fd, STDERR_FILENO);
        else if (!setup.errors.empty())
            posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, setup.errors.c_str(), written, 0600);
        else
            posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
    }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, std::vector<std::string> arguments, ChildSetup setup)
    : setup_(std::move(setup))
{
    arguments.insert(arguments.begin(), program.string());
    std::vector<std::string> variables = child_environment(setup_);
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(variables);
    const FileActions actions(setup_);
    if (posix_spawn(&pid_, program.c_str(), actions.get(), nullptr, argv.data(), envp.data()) != 0)
        pid_ = -1;
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

int ChildProcess::wait()
{
    int status = 0;
    if (status_ < 0 && pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

void ChildProcess::signal(int number) const
{
    // Once it is waited for, its process id may be another's.
    if (pid_ > 0 && status_ < 0)
        ::kill(pid_, number);
}

std::string ChildProcess::output() const
{
    return read_file(setup_.output);
}

std::string ChildProcess::errors() const
{
    return read_file(setup_.errors);
}

}  // namespace test_support
