#include "composition_control.h"

#include <algorithm>

namespace synthesis {

CompositionControl::CompositionControl(ProgressHandler on_progress) : on_progress_(std::move(on_progress)) {}

// Every change a wait looks at is made under the lock and wakes the waits, so none misses it.
template <typename Change>
void CompositionControl::change_and_wake(Change change)
{
    {
        std::lock_guard lock(mutex_);
        change();
    }
    wake_.notify_all();
}

void CompositionControl::cancel()
{
    change_and_wake([this] { cancelled_ = true; });
}

bool CompositionControl::cancelled() const
{
    return cancelled_;
}

void CompositionControl::stop_token_expired(const std::string& renewal_failure)
{
    change_and_wake([this, &renewal_failure] {
        if (renewal_failure_.empty())
            renewal_failure_ = renewal_failure;
        token_expired_ = true;
    });
}

bool CompositionControl::token_expired() const
{
    return token_expired_;
}

std::string CompositionControl::renewal_failure() const
{
    std::lock_guard lock(mutex_);
    return renewal_failure_;
}

bool CompositionControl::wait_unless_cancelled(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return cancelled_.load() || token_expired_.load(); });
}

void CompositionControl::stop_long_task_at(std::chrono::steady_clock::time_point deadline)
{
    change_and_wake([this, deadline] { long_task_deadline_ = deadline; });
}

CompositionControl::PollWait CompositionControl::wait_for_next_poll(std::chrono::milliseconds interval)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point next_poll = Clock::now() + interval;
    std::unique_lock lock(mutex_);
    // A deadline set during the wait shortens it, so the wait looks again after every wake.
    for (;;) {
        if (cancelled_)
            return PollWait::cancelled;
        if (long_task_deadline_ && Clock::now() >= *long_task_deadline_)
            break;
        if (Clock::now() >= next_poll)
            return PollWait::poll_again;
        wake_.wait_until(lock, long_task_deadline_ ? std::min(next_poll, *long_task_deadline_) : next_poll);
    }
    lock.unlock();
    cancel();
    return PollWait::past_deadline;
}

void CompositionControl::report(const Progress& progress) const
{
    if (on_progress_)
        on_progress_(progress);
}

void CompositionControl::begin_chunks(std::size_t total)
{
    std::lock_guard lock(count_mutex_);
    total_chunks_ = total;
    finished_chunks_ = 0;
    report({Progress::Stage::chunks, 0, total});
}

void CompositionControl::finish_chunk()
{
    std::lock_guard lock(count_mutex_);
    report({Progress::Stage::chunks, ++finished_chunks_, total_chunks_});
}

}  // namespace synthesis
