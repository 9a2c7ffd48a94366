#include "compose_command.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tl/expected.hpp>

#include "compose_queue.h"
#include "compose_request.h"
#include "console.h"
#include "environment.h"
#include "run_log.h"
#include "settings_store.h"
#include "shown_text.h"
#include "token_source.h"
#include "work_folder.h"

namespace {

// Ctrl+C, SIGTERM, the hang-up of a terminal closed or an ssh connection dropped (SIGHUP) and
// Ctrl+\ (SIGQUIT) are taken on a thread of their own, where a cancel may lock and wait: the
// first cancels as the window's "取消" does, a second ends the process at once. Downloads are
// written beside their final names and renamed only when whole, so neither leaves a partial file
// under a final name.
class InterruptWatch {
public:
    // Blocks the signals in this thread and in every thread it starts from now on.
    explicit InterruptWatch(std::function<void()> on_first) : on_first_(std::move(on_first))
    {
        sigemptyset(&signals_);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&signals_, signal);
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
        watcher_ = std::jthread([this](const std::stop_token& stop) { watch(stop); });
    }

    ~InterruptWatch()
    {
        watcher_.request_stop();
        watcher_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool interrupted() const { return interrupted_; }

private:
    void watch(const std::stop_token& stop)
    {
        const timespec poll{0, 100'000'000};
        while (!stop.stop_requested()) {
            if (sigtimedwait(&signals_, nullptr, &poll) < 0)
                continue;
            if (!interrupted_.exchange(true)) {
                on_first_();
                continue;
            }
            constexpr char line[] = "\n已中断\n";
            [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line, sizeof line - 1);
            ::_exit(exit_status::cancelled);
        }
    }

    std::function<void()> on_first_;
    sigset_t signals_{};
    sigset_t previous_{};
    std::atomic<bool> interrupted_{false};
    std::jthread watcher_;
};

// The client prints a few diagnostic lines ("状态码: 200") for the window's terminal; here standard
// output carries only the command's own results, so those lines go to /dev/null meanwhile.
class OwnStandardOutput {
public:
    OwnStandardOutput() : own_(::dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere >= 0) {
            ::dup2(nowhere, STDOUT_FILENO);
            ::close(nowhere);
        }
    }

    ~OwnStandardOutput()
    {
        std::fflush(stdout);
        if (own_ >= 0) {
            ::dup2(own_, STDOUT_FILENO);
            ::close(own_);
        }
    }

    OwnStandardOutput(const OwnStandardOutput&) = delete;
    OwnStandardOutput& operator=(const OwnStandardOutput&) = delete;

    int fd() const { return own_ >= 0 ? own_ : STDOUT_FILENO; }

private:
    int own_;
};

int status_of(const synthesis::ComposeResult& result)
{
    namespace outcome = synthesis::result;
    if (result.value == outcome::success)
        return exit_status::success;
    if (result.value == outcome::network_fail)
        return exit_status::network_fail;
    if (result.value == outcome::token_expired || result.value == outcome::token_expired_midway)
        return exit_status::token_expired;
    if (result.value == outcome::not_commercial)
        return exit_status::not_commercial;
    if (result.value == outcome::cancelled)
        return exit_status::cancelled;
    return exit_status::synthesis_fail;
}

// A cancel decides; otherwise the first composition that did not succeed.
int status_of(const std::vector<synthesis::ItemOutcome>& outcomes, bool interrupted)
{
    if (interrupted)
        return exit_status::cancelled;
    for (const synthesis::ItemOutcome& outcome : outcomes)
        if (const int status = status_of(outcome.result); status != exit_status::success)
            return status;
    return exit_status::success;
}

struct Stop {
    int status;
    std::string reason;
};

int stopped(const Stop& stop)
{
    std::cerr << shown_lines(stop.reason) << '\n';
    return stop.status;
}

// The AccessKey of the environment, which gives the token in place of --token, TALVENIR_TOKEN and
// the settings file; nothing without one, and a stop when only one of its halves is given.
tl::expected<std::unique_ptr<synthesis::TokenSource>, Stop> access_key_of_environment()
{
    const std::optional<std::string> id = environment_value("TALVENIR_ACCESS_KEY_ID");
    const std::optional<std::string> secret = environment_value("TALVENIR_ACCESS_KEY_SECRET");
    if (!id && !secret)
        return nullptr;
    if (!id || !secret)
        return tl::unexpected(
            Stop{exit_status::bad_arguments, "TALVENIR_ACCESS_KEY_ID 与 TALVENIR_ACCESS_KEY_SECRET 须同时给出"});
    return std::make_unique<synthesis::TokenSource>(synthesis::AccessKey{*id, *secret});
}

TokenOrigin origin_of_token(const synthesis::TokenSource* source)
{
    return source ? TokenOrigin::access_key : TokenOrigin::given;
}

// With an AccessKey its first token, asked for only now that every value has passed and every
// file was read; why the command stops when there is none.
std::optional<Stop> take_access_key_token(synthesis::TokenSource* source, std::string& token,
                                          const synthesis::ClientConfig& config)
{
    if (!source)
        return std::nullopt;
    const synthesis::TokenAnswer answer = source->token(config);
    if (!answer.token)
        return Stop{exit_status::token_expired, "用 AccessKey 获取 token 失败：" + answer.failure};
    token = answer.token->id;
    return std::nullopt;
}

void warn_of_token_argument(const ComposeRequest& request)
{
    if (request.token)
        std::cerr << "警告：命令行参数中的 token 能被本机其他用户看到（例如用 ps），请改用环境变量 TALVENIR_TOKEN。\n";
}

using QueueRun = std::function<std::vector<synthesis::ItemOutcome>(synthesis::CompositionControl&, Console&)>;

// A queue of `total` compositions, with the command's progress and results and its Ctrl+C.
int run_queue(const ComposeRequest& request, const synthesis::ClientConfig& config, std::size_t total,
              const QueueRun& run)
{
    // A reader that goes away (`| head -1`) must not end the program in the middle of a file;
    // the writes then fail and are dropped.
    std::signal(SIGPIPE, SIG_IGN);
    const OwnStandardOutput output;
    Console console({request.quiet, request.json, output.fd(), config.audio_folder.string()}, total);
    synthesis::CompositionControl control(
        [&console](const synthesis::Progress& progress) { console.progress(progress); });
    const InterruptWatch interrupts([&] {
        console.cancelling();
        control.cancel();
    });
    const std::vector<synthesis::ItemOutcome> outcomes = run(control, console);
    console.summary(outcomes);
    return status_of(outcomes, interrupts.interrupted());
}

int compose_queue(const PreparedCompose& prepared, const ComposeRequest& request, const synthesis::ClientConfig& config,
                  synthesis::TokenSource* token_source)
{
    synthesis::ComposeParams settings = synthesis::params_for(prepared.values, {});
    settings.token_source = token_source;  // every FILE keeps the one token until it runs out
    return run_queue(request, config, prepared.items.size(),
                     [&](synthesis::CompositionControl& control, Console& console) {
                         return synthesis::compose_queue(prepared.items, settings, prepared.values.voice_name, config,
                                                         control, console);
                     });
}

int resume_queue(const PreparedResume& prepared, const ComposeRequest& request, const synthesis::ClientConfig& config,
                 synthesis::TokenSource* token_source)
{
    return run_queue(request, config, prepared.job_files.size(),
                     [&](synthesis::CompositionControl& control, Console& console) {
                         return synthesis::resume_queue(prepared.job_files, prepared.values.appkey,
                                                        prepared.values.token, config, control, console, token_source);
                     });
}

// The run log, opened with its banners around `run`, as every composing command has it.
int with_run_log(const synthesis::LastSettings& settings, const synthesis::ClientConfig& config,
                 const std::function<int()>& run)
{
    if (const std::optional<std::string> failure = run_log::open()) {
        std::cerr << "Talvenir: 无法打开运行日志 " << run_log::file_name << "：" << *failure << '\n';
        return exit_status::start_failed;
    }
    run_log::start_banner();
    synthesis::log_settings_read(settings);
    remove_what_a_killed_run_left(config.audio_folder);
    const int status = run();
    run_log::end_banner();
    return status;
}

// `--resume`: every job file of the audio folder, or those named; nothing to continue is no failure.
int run_resume(const ComposeRequest& request, const synthesis::LastSettings& settings,
               const synthesis::ClientConfig& config, synthesis::TokenSource* token_source)
{
    PreparedResume prepared = prepare_resume(request, settings, config.audio_folder, origin_of_token(token_source));
    if (!prepared.refusal.empty())
        return stopped({exit_status::bad_arguments, prepared.refusal});
    if (prepared.job_files.empty()) {
        if (!request.quiet)
            std::cerr << "音频文件夹 " << shown_escaped(config.audio_folder.string()) << " 中没有未完成的合成\n";
        return exit_status::success;
    }
    if (const std::optional<Stop> stop = take_access_key_token(token_source, prepared.values.token, config))
        return stopped(*stop);
    return with_run_log(settings, config, [&] { return resume_queue(prepared, request, config, token_source); });
}

}  // namespace

// Nothing is sent before every value has passed and every file was read: a refused file costs
// no request, not even the AccessKey's CreateToken.
int run_compose_command(const ComposeRequest& request, const synthesis::ClientConfig& config)
{
    warn_of_token_argument(request);
    const tl::expected<std::unique_ptr<synthesis::TokenSource>, Stop> token_source = access_key_of_environment();
    if (!token_source)
        return stopped(token_source.error());
    const synthesis::LastSettings settings = synthesis::read_settings_file();
    synthesis::ClientConfig own_config = config;
    if (request.output)
        own_config.audio_folder = from_start_folder(request, *request.output);
    if (request.resume)
        return run_resume(request, settings, own_config, token_source->get());
    PreparedCompose prepared = prepare_compose(request, settings, origin_of_token(token_source->get()));
    if (!prepared.refusal.empty())
        return stopped({exit_status::bad_arguments, prepared.refusal});
    if (const std::optional<Stop> stop = take_access_key_token(token_source->get(), prepared.values.token, own_config))
        return stopped(*stop);
    return with_run_log(settings, own_config,
                        [&] { return compose_queue(prepared, request, own_config, token_source->get()); });
}
