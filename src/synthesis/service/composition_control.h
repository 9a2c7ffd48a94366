// How the window follows a running composition and stops it: progress reports from the job
// and the workers, a cancel that the waits between requests notice at once, and the secrets
// that its texts never show.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "secret_mask.h"

namespace synthesis {

struct Progress {
    enum class Stage {
        short_text,  // one request; nothing to count
        chunks,      // `finished` of `total` chunk files done (saved or failed)
        long_task,   // a long-text task, `waited` since its submission
    };
    Stage stage = Stage::short_text;
    std::size_t finished = 0;
    std::size_t total = 0;
    std::chrono::milliseconds waited{0};
};

class CompositionControl {
public:
    using ProgressHandler = std::function<void(const Progress&)>;

    // `on_progress` is called on the job thread and on the workers, never on the UI thread.
    explicit CompositionControl(ProgressHandler on_progress = {});

    // From any thread: the request in flight is given up, no further one is sent.
    void cancel();
    bool cancelled() const;
    // For the HTTP client, which gives up the transfer in flight once it is raised.
    const std::atomic<bool>* cancel_flag() const { return &cancelled_; }

    // From any thread: the service said the token expired during the composition; like a
    // cancel, no further request is sent, but the composition ends as failed, not cancelled.
    // `renewal_failure`: why no fresh token came from the AccessKey, when one was asked for.
    void stop_token_expired(const std::string& renewal_failure = {});
    bool token_expired() const;
    // The first renewal failure that stopped the composition; empty when none did.
    std::string renewal_failure() const;

    // Waits `duration`; returns early, with false, when the composition is cancelled or its token expired.
    bool wait_unless_cancelled(std::chrono::milliseconds duration);

    // From any thread: a long-text task still being polled at `deadline` stops as if cancelled.
    void stop_long_task_at(std::chrono::steady_clock::time_point deadline);

    enum class PollWait { poll_again, cancelled, past_deadline };
    // The wait between two polls of a long-text task. Past the deadline of stop_long_task_at the
    // composition is cancelled, and the wait says so.
    PollWait wait_for_next_poll(std::chrono::milliseconds interval);

    void report(const Progress& progress) const;

    // The secrets the composition was given and fetched, kept out of every text it lets out; a
    // control that follows a queue keeps those of each of its compositions.
    SecretMask& secrets() { return secrets_; }
    const SecretMask& secrets() const { return secrets_; }

    // The chunk route announces its chunks, then each worker counts its finished files here.
    void begin_chunks(std::size_t total);
    void finish_chunk();

private:
    template <typename Change>
    void change_and_wake(Change change);

    ProgressHandler on_progress_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> token_expired_{false};
    std::size_t total_chunks_ = 0;
    std::size_t finished_chunks_ = 0;
    std::mutex count_mutex_;  // counts and reports as one step, so reports arrive in order
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::chrono::steady_clock::time_point> long_task_deadline_;  // under mutex_
    std::string renewal_failure_;                                              // under mutex_
    SecretMask secrets_;
};

}  // namespace synthesis
