// Following and stopping a composition from another thread, as the window does.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "compose_fixture.h"

namespace {

using namespace compose_testing;
using namespace std::chrono_literals;
using standin::FaultKind;
using standin::Step;
using synthesis::CompositionControl;
using synthesis::Progress;
namespace result = synthesis::result;

// Collects the progress reports, which arrive on the job's and the workers' threads.
class Reports {
public:
    CompositionControl::ProgressHandler handler()
    {
        return [this](const Progress& progress) {
            std::lock_guard lock(mutex_);
            seen_.push_back(progress);
        };
    }
    std::vector<Progress> seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Progress> seen_;
};

TEST_F(ComposeTest, ChunkProgressCountsEveryFinishedFile)
{
    Reports reports;
    CompositionControl control(reports.handler());
    EXPECT_EQ(synthesis::compose(params_for(sentences(5)), live.config(), &control).value, result::success);

    const auto seen = reports.seen();
    ASSERT_EQ(seen.size(), 6u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].stage, Progress::Stage::chunks);
        EXPECT_EQ(seen[i].finished, i);
        EXPECT_EQ(seen[i].total, 5u);
    }
}

// The two workers finish chunks at the same moments; the window shows each count as sent, so the
// counts must reach the handler in the order they were made.
TEST(CompositionControlTest, ConcurrentFinishedChunksAreReportedInOrder)
{
    constexpr std::size_t per_worker = 2000;
    Reports reports;
    CompositionControl control(reports.handler());
    control.begin_chunks(2 * per_worker);
    auto worker = [&] {
        for (std::size_t i = 0; i < per_worker; ++i)
            control.finish_chunk();
    };
    std::thread thread1(worker);
    std::thread thread2(worker);
    thread1.join();
    thread2.join();

    const auto seen = reports.seen();
    ASSERT_EQ(seen.size(), 2 * per_worker + 1);
    for (std::size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i].finished, i) << "report " << i << " out of order";
}

TEST_F(ComposeTest, ACancelGivesUpTheRequestsInFlightAndSendsNoMore)
{
    service().add_fault(Step::synthesis_check, {FaultKind::delay, 0, 300ms, -1});
    CompositionControl control;
    synthesis::ComposeResult outcome;
    std::thread job([&] { outcome = synthesis::compose(params_for(sentences(8)), live.config(), &control); });
    // Cancel once the first requests are under way.
    while (service().requests(Step::synthesis_check).empty())
        std::this_thread::sleep_for(5ms);
    control.cancel();
    job.join();

    EXPECT_EQ(outcome.value, result::cancelled);
    EXPECT_EQ(outcome.saved, 0u);
    EXPECT_EQ(outcome.missing.size(), 8u) << "the pieces given up are named too";
    EXPECT_LE(service().requests(Step::synthesis_check).size(), 2u) << "one request in flight per worker at most";
    EXPECT_TRUE(service().requests(Step::synthesis_download).empty());
    EXPECT_EQ(audio_files(), std::vector<std::string>{});
}

// Without the cancel the stalled download would hold the composition for minutes.
TEST_F(ComposeTest, ACancelStopsAStalledDownloadAndRemovesItsTemporaryFile)
{
    service().add_fault(Step::synthesis_download, {FaultKind::stall, 0, 10min, 1});
    auto config = live.config();
    config.http.stall_timeout_s = 600;
    CompositionControl control;
    synthesis::ComposeResult outcome;
    std::thread job([&] { outcome = synthesis::compose(params_for("你好，世界"), config, &control); });
    while (service().requests(Step::synthesis_download).empty())
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(audio_files().size(), 1u) << "the download's temporary file exists while it stalls";
    const auto cancelled_at = std::chrono::steady_clock::now();
    control.cancel();
    job.join();

    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 5s);
    EXPECT_EQ(outcome.value, result::cancelled);
    EXPECT_EQ(outcome.saved, 0u);
    EXPECT_EQ(audio_files(), std::vector<std::string>{});
}

TEST_F(ComposeTest, ACancelledLongTextTaskIsNoLongerPolled)
{
    service().set_running_polls(1000);
    auto config = live.config();
    config.poll_interval = 5s;  // the cancel must cut the wait short
    Reports reports;
    CompositionControl control(reports.handler());
    synthesis::ComposeResult outcome;
    std::thread job([&] { outcome = synthesis::compose(params_for("你好", "Aiyuan"), config, &control); });
    while (service().requests(Step::long_poll).empty())
        std::this_thread::sleep_for(5ms);
    control.cancel();
    job.join();

    EXPECT_EQ(outcome, (synthesis::ComposeResult{result::cancelled, {}, 0}));
    EXPECT_EQ(service().requests(Step::long_poll).size(), 1u);
    const auto seen = reports.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().stage, Progress::Stage::long_task);
}

// The window sets the bound when it closes; a task polled past it stops as if cancelled and says why.
TEST_F(ComposeTest, ALongTextTaskPolledPastItsStopTimeStopsAsIfCancelled)
{
    service().set_running_polls(1000000);
    CompositionControl control;
    synthesis::ComposeResult outcome;
    std::thread job([&] { outcome = synthesis::compose(params_for("你好，世界", "Aiyuan"), live.config(), &control); });
    while (service().requests(Step::long_poll).size() < 2)
        std::this_thread::sleep_for(5ms);
    control.stop_long_task_at(std::chrono::steady_clock::now() + 300ms);
    job.join();

    EXPECT_EQ(outcome.value, result::cancelled);
    EXPECT_TRUE(control.cancelled());
    EXPECT_NE(run_log_text().find("WARNING: 程序结束前等待长文本任务已达时限，任务仍未完成，已停止"),
              std::string::npos);
    EXPECT_EQ(audio_files(), std::vector<std::string>{});
}

// A chunked composition is not bounded so: its other bounds keep it finite.
TEST_F(ComposeTest, AStopTimeLeavesAChunkedCompositionToItsEnd)
{
    CompositionControl control;
    control.stop_long_task_at(std::chrono::steady_clock::now());
    const synthesis::ComposeResult outcome = synthesis::compose(params_for(sentences(3)), live.config(), &control);
    EXPECT_EQ(outcome.value, result::success);
    EXPECT_EQ(outcome.saved, 3u);
}

}  // namespace
