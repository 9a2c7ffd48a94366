// Compositions through faults that pass and faults that stay, a cancel during a back-off, and a
// token that expires while the pieces are being synthesized.
#include <gtest/gtest.h>

#include <thread>

#include "compose_fixture.h"
#include "compose_queue.h"
#include "fault_option.h"

namespace {

using namespace compose_testing;
using namespace std::chrono_literals;
using standin::Fault;
using standin::FaultKind;
using standin::Step;
namespace result = synthesis::result;

constexpr std::size_t chunk_count = 4;
constexpr char retry_record[] = "秒后重试（第 ";

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

struct PassingFault {
    const char* option;     // as the stand-in's command line takes it
    const char* voice;      // an ordinary voice composes chunk_count pieces, a commercial one a task
    std::size_t unfaulted;  // requests of the step in a composition without the fault
};

class PassingFaults : public ComposeTest, public ::testing::WithParamInterface<PassingFault> {};

TEST_P(PassingFaults, AreWaitedOutWithARecordForEachRetry)
{
    const PassingFault& c = GetParam();
    const auto fault = standin::parse_fault_option(c.option);
    ASSERT_TRUE(fault);
    service().add_fault(fault->step, fault->fault);
    auto params = params_for(sentences(chunk_count), c.voice);
    if (synthesis::is_commercial(c.voice))
        params.text = "你好。";

    ::testing::internal::CaptureStdout();
    const auto outcome = compose(params);
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(outcome.value, result::success) << outcome.reason;
    const auto attempts = static_cast<std::size_t>(fault->fault.times);
    EXPECT_EQ(service().requests(fault->step).size(), c.unfaulted + attempts);
    const std::string log = run_log_text();
    EXPECT_EQ(occurrences(log, retry_record), attempts) << log;
    EXPECT_EQ(log.find("demo-token"), std::string::npos);
    EXPECT_LE(service().peak_in_flight(), 2);
}

INSTANTIATE_TEST_SUITE_P(Table, PassingFaults,
                         ::testing::Values(PassingFault{"synthesis_check:reset:3", "Xiaoyun", chunk_count},
                                           PassingFault{"synthesis_check:503:3", "Xiaoyun", chunk_count},
                                           PassingFault{"synthesis_check:40000005:3", "Xiaoyun", chunk_count},
                                           PassingFault{"synthesis_download:reset:2", "Xiaoyun", chunk_count},
                                           PassingFault{"synthesis_download:503:3", "Xiaoyun", chunk_count},
                                           PassingFault{"synthesis_download:40000005:1", "Xiaoyun", chunk_count},
                                           PassingFault{"long_poll:reset:3", "Aiye", 3},
                                           PassingFault{"long_poll:503:2", "Aiye", 3},
                                           PassingFault{"long_poll:40000005:3", "Aiye", 3},
                                           PassingFault{"audio_check:503:3", "Aiye", 1},
                                           PassingFault{"audio_download:reset:3", "Aiye", 1},
                                           PassingFault{"audio_download:40000005:1", "Aiye", 1}),
                         [](const auto& info) {
                             std::string name = info.param.option;
                             std::replace(name.begin(), name.end(), ':', '_');
                             return name;
                         });

struct LastingFault {
    const char* name;
    Step step;
    Fault fault;
    const char* voice;
    std::size_t sent;  // requests of the step
    const char* reason_part;
};

class LastingFaults : public ComposeTest, public ::testing::WithParamInterface<LastingFault> {};

TEST_P(LastingFaults, FailAsBeforeAfterTheirRetriesOrWithoutAny)
{
    const LastingFault& c = GetParam();
    service().add_fault(c.step, c.fault);
    ::testing::internal::CaptureStdout();
    const auto outcome = compose(params_for("你好。", c.voice));
    ::testing::internal::GetCapturedStdout();

    EXPECT_NE(outcome.value, result::success);
    EXPECT_EQ(service().requests(c.step).size(), c.sent);
    EXPECT_NE(outcome.reason.find(c.reason_part), std::string::npos) << outcome.reason;
    EXPECT_EQ(occurrences(run_log_text(), retry_record), c.sent - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LastingFaults,
    ::testing::Values(
        LastingFault{
            "stays_503", Step::synthesis_check, {FaultKind::status, 503, {}, -1}, "Xiaoyun", 4, "重试 3 次后仍失败"},
        LastingFault{"refused_400", Step::synthesis_check, {FaultKind::status, 400, {}, -1}, "Xiaoyun", 1, "400"},
        LastingFault{"not_found_404", Step::synthesis_download, {FaultKind::status, 404, {}, -1}, "Xiaoyun", 1, "404"},
        // The service's reason comes through a download too.
        LastingFault{"download_busy",
                     Step::synthesis_download,
                     {FaultKind::too_many_requests, 400, {}, -1},
                     "Xiaoyun",
                     4,
                     "40000005 Gateway:TOO_MANY_REQUESTS"},
        // A submission that may have reached the service is never sent twice: it would make two tasks.
        LastingFault{"submission_reset", Step::long_submit, {FaultKind::reset}, "Aiye", 1, "提交长文本任务时"},
        LastingFault{"submission_503", Step::long_submit, {FaultKind::status, 503}, "Aiye", 1, "503"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComposeTest, ASubmissionThatNeverConnectedIsSentAgain)
{
    // Nothing listens on the gateway's port at first; the stand-in's own port comes back for the retry.
    auto config = live.config();
    config.retry.first_wait = 10ms;
    synthesis::CompositionControl control;
    std::size_t sent = 0;
    const auto retried = synthesis::send_with_retries(
        [&] {
            return synthesis::http_post(sent++ == 0 ? "https://127.0.0.1:1/rest/v1/tts/async"
                                                    : "https://" + config.gateway_host + "/rest/v1/tts/async",
                                        {{"Content-Type", "application/json"}}, "{}", config.http);
        },
        {"长文本任务的提交", synthesis::Resend::when_unsent}, config.retry, control);
    EXPECT_EQ(sent, 2u);
    EXPECT_EQ(retried.response.status, 400);  // the stand-in's answer to an empty body
}

TEST_F(ComposeTest, ACancelDuringABackOffEndsTheComposition)
{
    auto config = live.config();
    config.retry.first_wait = 60s;
    service().add_fault(Step::synthesis_check, {FaultKind::status, 503, {}, -1});
    synthesis::CompositionControl control;
    std::thread canceller([&] {
        while (service().requests(Step::synthesis_check).size() < 2)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(50ms);
        control.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = synthesis::compose(params_for(sentences(chunk_count)), config, &control);
    canceller.join();
    EXPECT_EQ(outcome.value, result::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(service().requests(Step::synthesis_check).size(), 2u) << "one check of each worker, no retry";
}

TEST_F(ComposeTest, ATokenThatExpiresMidwayStopsTheComposition)
{
    constexpr std::size_t pieces = 8;
    std::thread expirer([this] {
        while (service().requests(Step::synthesis_download).size() < 2)
            std::this_thread::sleep_for(2ms);
        service().set_tokens({});
    });
    ::testing::internal::CaptureStdout();
    const auto outcome = compose(params_for(sentences(pieces)));
    ::testing::internal::GetCapturedStdout();
    expirer.join();

    EXPECT_EQ(outcome.value, result::token_expired_midway);
    EXPECT_GE(outcome.saved, 2u);
    EXPECT_LT(outcome.saved, pieces);
    EXPECT_EQ(outcome.saved + outcome.missing.size(), pieces);
    // Each worker meets the expiry at most once; nothing is sent after it.
    EXPECT_LE(service().requests(Step::synthesis_check).size(), outcome.saved + 2);
    EXPECT_EQ(occurrences(run_log_text(), retry_record), 0u);

    const auto report = synthesis::report_for(outcome);
    EXPECT_TRUE(report.warning);
    EXPECT_NE(report.dialog.find("合成途中 token 已过期"), std::string::npos) << report.dialog;
    EXPECT_NE(report.dialog.find("已保存 " + std::to_string(outcome.saved) + "/8"), std::string::npos) << report.dialog;
    EXPECT_NE(report.dialog.find("新的 token"), std::string::npos) << report.dialog;
}

}  // namespace
