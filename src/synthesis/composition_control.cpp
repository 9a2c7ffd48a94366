#include "composition_control.h"

namespace synthesis {

CompositionControl::CompositionControl(ProgressHandler on_progress) : on_progress_(std::move(on_progress)) {}

void CompositionControl::cancel()
{
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    wake_.notify_all();
}

bool CompositionControl::cancelled() const
{
    return cancelled_;
}

bool CompositionControl::wait_unless_cancelled(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return cancelled_.load(); });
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
