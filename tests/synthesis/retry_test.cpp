// Which answers are asked again, how often and after how long; a cancel ends the wait.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "retry.h"
#include "run_log.h"
#include "service_fixture.h"

namespace {

using namespace std::chrono_literals;
using synthesis::HttpResponse;
using synthesis::HttpStop;
using synthesis::TransportFailure;

HttpResponse answered(long status, std::string body = {})
{
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

HttpResponse unanswered(TransportFailure failure, std::string error = "transport error")
{
    HttpResponse response;
    response.failure = failure;
    response.error = std::move(error);
    return response;
}

TEST(RetryClassification, TellsFaultsThatPassFromThoseThatStay)
{
    HttpResponse cut_short = answered(200);
    cut_short.error = "Transferred a partial file";
    HttpResponse stalled = unanswered(TransportFailure::timed_out);
    HttpResponse too_slow;
    too_slow.stopped = HttpStop::too_slow;
    HttpResponse full_disk = answered(200);
    full_disk.file_errno = ENOSPC;
    HttpResponse not_audio = answered(200);
    not_audio.rejected = "不是音频";
    HttpResponse busy_instead_of_audio = answered(200, R"({"status":40000005,"message":"Too many requests!"})");
    busy_instead_of_audio.rejected = "服务返回的不是音频（application/json）";
    HttpResponse too_large = answered(200);
    too_large.stopped = HttpStop::too_large;
    HttpResponse cancelled;
    cancelled.stopped = HttpStop::cancelled;

    struct Case {
        const char* name;
        HttpResponse response;
        bool transient;
        bool unsent;
    };
    const Case cases[] = {
        {"connect failure", unanswered(TransportFailure::refused), true, true},
        {"host not found", unanswered(TransportFailure::host_not_found), true, true},
        {"reset", unanswered(TransportFailure::other, "Connection reset by peer"), true, false},
        {"stall", stalled, true, false},
        {"too slow", too_slow, true, false},
        {"body cut short", cut_short, true, false},
        {"503", answered(503), true, false},
        {"500", answered(500), true, false},
        {"429", answered(429), true, false},
        {"40000005", answered(400, R"({"status":40000005,"message":"Too many requests!"})"), true, false},
        {"certificate", unanswered(TransportFailure::certificate), false, false},
        {"expired token", answered(400, R"({"status":40000001,"message":"token expired"})"), false, false},
        {"other 4xx", answered(403, R"({"status":40300000})"), false, false},
        {"404", answered(404), false, false},
        {"full disk", full_disk, false, false},
        {"not audio", not_audio, false, false},
        {"40000005 instead of audio", busy_instead_of_audio, true, false},
        {"too large", too_large, false, false},
        {"cancelled", cancelled, false, false},
        {"success", answered(200), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(synthesis::is_transient(c.response), c.transient) << c.name;
        EXPECT_EQ(synthesis::is_unsent(c.response), c.unsent) << c.name;
    }
}

TEST(RetryWait, DoublesWithUpToAFifthMore)
{
    const synthesis::RetryPolicy policy;  // 1 s, 2 s, 4 s
    for (int retry = 0; retry < 3; ++retry) {
        const auto base = 1000ms * (1 << retry);
        for (int draw = 0; draw < 50; ++draw) {
            const auto wait = synthesis::retry_wait(policy, retry);
            EXPECT_GE(wait, base);
            EXPECT_LE(wait, base * 6 / 5);
        }
    }
}

// A scripted request: the answers in turn, the last one again when they run out.
class Script {
public:
    explicit Script(std::vector<HttpResponse> answers) : answers_(std::move(answers)) {}
    std::function<HttpResponse()> sender()
    {
        return [this] { return answers_[std::min(sent_++, answers_.size() - 1)]; };
    }
    std::size_t sent() const { return sent_; }

private:
    std::vector<HttpResponse> answers_;
    std::size_t sent_ = 0;
};

class SendWithRetries : public ::testing::Test {
protected:
    SendWithRetries()
    {
        run_log::open();
        control_.secrets().add("secret-token");
    }
    ~SendWithRetries() override { run_log::close(); }

    synthesis::RetriedResponse send(Script& script, synthesis::Resend resend = synthesis::Resend::when_transient)
    {
        return synthesis::send_with_retries(script.sender(), {"第 5 段的合成请求", resend}, policy_, control_);
    }
    std::string log() const { return test_support::read_file(dir_.path() / run_log::file_name); }

    test_support::TempWorkDir dir_;
    synthesis::RetryPolicy policy_{3, 5ms, 0.2};
    synthesis::CompositionControl control_;
};

TEST_F(SendWithRetries, AFaultThatPassesWithinTheRetriesEndsInTheAnswer)
{
    Script script({answered(503, R"({"status":50300000,"message":"busy secret-token"})"),
                   unanswered(TransportFailure::other, "Connection reset by peer"), answered(200, "audio")});
    const auto retried = send(script);
    EXPECT_EQ(retried.response.status, 200);
    EXPECT_EQ(retried.retries, 2);
    EXPECT_FALSE(retried.exhausted);
    EXPECT_EQ(script.sent(), 3u);
    const std::string records = log();
    EXPECT_NE(records.find("第 5 段的合成请求失败（服务返回状态码 503"), std::string::npos) << records;
    EXPECT_NE(records.find("（第 2 次尝试）"), std::string::npos) << records;
    EXPECT_NE(records.find("Connection reset by peer"), std::string::npos) << records;
    EXPECT_NE(records.find("（第 3 次尝试）"), std::string::npos) << records;
    EXPECT_EQ(records.find("secret-token"), std::string::npos) << records;
}

TEST_F(SendWithRetries, AFaultThatStaysIsSentThreeTimesMoreAndSaysSo)
{
    Script script({answered(503)});
    const auto retried = send(script);
    EXPECT_EQ(script.sent(), 4u);
    EXPECT_TRUE(retried.exhausted);
    EXPECT_NE(synthesis::describe_retried(retried).find("重试 3 次后仍失败"), std::string::npos);
}

TEST_F(SendWithRetries, APermanentFaultIsNotSentAgain)
{
    Script script({answered(400, R"({"status":40000001})"), answered(200)});
    const auto retried = send(script);
    EXPECT_EQ(script.sent(), 1u);
    EXPECT_EQ(retried.retries, 0);
    EXPECT_EQ(synthesis::describe_retried(retried).find("重试"), std::string::npos);
}

TEST_F(SendWithRetries, WhenUnsentOnlyAConnectFailureIsSentAgain)
{
    Script refused({unanswered(TransportFailure::refused), answered(200)});
    EXPECT_EQ(send(refused, synthesis::Resend::when_unsent).response.status, 200);
    Script reset({unanswered(TransportFailure::other, "Connection reset by peer"), answered(200)});
    send(reset, synthesis::Resend::when_unsent);
    EXPECT_EQ(reset.sent(), 1u);
    Script unavailable({answered(503), answered(200)});
    send(unavailable, synthesis::Resend::when_unsent);
    EXPECT_EQ(unavailable.sent(), 1u);
}

TEST_F(SendWithRetries, ACancelEndsTheWaitAtOnce)
{
    policy_.first_wait = 60s;
    Script script({answered(503), answered(200)});
    std::thread canceller([this] {
        std::this_thread::sleep_for(50ms);
        control_.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto retried = send(script);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(script.sent(), 1u);
    EXPECT_EQ(retried.response.status, 503);
    EXPECT_FALSE(retried.exhausted);
}

}  // namespace
