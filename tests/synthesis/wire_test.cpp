// What the fetches of a composition cost on the wire: a status check answered 200 ends at the
// headers instead of taking the audio, and the connections of one composition resume its TLS session.
#include <gtest/gtest.h>

#include "compose_fixture.h"
#include "service_addresses.h"

namespace {

using namespace compose_testing;
using standin::Step;
using synthesis::ComposeResult;
namespace result = synthesis::result;

// Bodies slow enough that a whole audio body takes most of a second, so that a status check
// that took it shows in what the stand-in wrote for it.
standin::Options slow_bodies()
{
    standin::Options options;
    options.body_bytes_per_second = 100'000;
    return options;
}

struct FetchCase {
    const char* name;
    const char* voice;
    Step check;
    Step download;
};

class StatusCheck : public ComposeTest, public ::testing::WithParamInterface<FetchCase> {
protected:
    StatusCheck() : ComposeTest(slow_bodies()) {}
};

TEST_P(StatusCheck, OfAnAnswerWithStatus200EndsAtItsHeaders)
{
    const FetchCase& c = GetParam();
    const auto params = params_for("早上好，今天天气很好。", c.voice);
    ::testing::internal::CaptureStdout();
    const ComposeResult outcome = compose(params);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(outcome.value, result::success);

    const auto checks = service().requests(c.check);
    const auto downloads = service().requests(c.download);
    ASSERT_EQ(checks.size(), 1u);
    ASSERT_EQ(downloads.size(), 1u);
    const std::size_t audio = audio_file(audio_files().front()).size();
    EXPECT_EQ(downloads[0].body_bytes_sent, audio);
    EXPECT_LT(checks[0].body_bytes_sent, audio / 2) << "of " << audio << " bytes";
    // What the check tells stays as it was.
    EXPECT_NE(printed.find("状态码: 200\n"), std::string::npos) << printed;
    EXPECT_NE(run_log_text().find("状态码: 200"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Routes, StatusCheck,
                         ::testing::Values(FetchCase{"short_text", "Xiaoyun", Step::synthesis_check,
                                                     Step::synthesis_download},
                                           FetchCase{"long_text", "Aiyuan", Step::audio_check, Step::audio_download}),
                         [](const auto& info) { return std::string(info.param.name); });

// One synthesis at a time, so that a check still counted would turn the download after it away.
standin::Options one_at_a_time()
{
    standin::Options options = slow_bodies();
    options.max_in_flight_per_appkey = 1;
    return options;
}

class OneAtATime : public ComposeTest {
protected:
    OneAtATime() : ComposeTest(one_at_a_time()) {}
};

TEST_F(OneAtATime, AStatusCheckEndedAtItsHeadersNoLongerCountsAsInFlight)
{
    const std::string url = synthesis::gateway_url(
        live.config(), "/stream/v1/tts?" + synthesis::credentials_query("demo-appkey", "demo-token") +
                           "&format=wav&text=" + synthesis::percent_encode("早上好。"));
    // Several times: the body of each ended check is still being sent when its download arrives.
    for (int round = 0; round < 5; ++round) {
        const auto check = synthesis::http_get_status(url, synthesis::headers, live.config().http);
        ASSERT_EQ(check.status, 200) << "round " << round << ": " << check.body;
        const auto download = synthesis::http_get(url, {}, live.config().http);
        ASSERT_EQ(download.status, 200) << "round " << round << ": " << download.body.substr(0, 200);
    }
    EXPECT_EQ(service().peak_in_flight(), 1);
    EXPECT_EQ(service().requests(Step::synthesis_download).size(), 5u);
}

TEST_F(ComposeTest, AStatusRequestFollowsRedirectsAndReadsOnlyARefusalsBody)
{
    const struct {
        const char* path;
        long status;
        const char* body;
    } cases[] = {{"/", 200, ""}, {"/probe-redirect", 200, ""}, {"/nowhere", 404, "not found"}};
    for (const auto& c : cases) {
        const auto answer = synthesis::http_get_status(service().base_url() + c.path, {}, live.config().http);
        EXPECT_TRUE(answer.complete()) << c.path << ": " << answer.error;
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.body, c.body) << c.path;
    }
}

TEST_F(ComposeTest, AStatusCheckRefusedStillReadsTheServicesReason)
{
    service().add_fault(Step::synthesis_check, {standin::FaultKind::status, 400});
    const ComposeResult outcome = compose(params_for("你好，世界"));
    EXPECT_EQ(outcome.value, result::synthesis_fail);
    EXPECT_NE(outcome.reason.find("Request refused"), std::string::npos) << outcome.reason;
    EXPECT_TRUE(service().requests(Step::synthesis_download).empty());
}

TEST_F(ComposeTest, TheConnectionsOfACompositionResumeItsFirstTlsSession)
{
    // Twice: a composition starts from a full handshake, whatever came before it. A short text,
    // whose requests go one after another: of two connections that start at the same moment, as
    // the chunk workers' do, one now and then makes a full handshake.
    for (int composition = 0; composition < 2; ++composition) {
        service().clear_requests();
        ASSERT_EQ(compose(params_for("你好，世界")).value, result::success);
        const auto requests = service().requests();
        ASSERT_EQ(requests.size(), 4u);  // both probes, the status check, the download
        EXPECT_FALSE(requests.front().tls_resumed) << "composition " << composition;
        for (std::size_t i = 1; i < requests.size(); ++i)
            EXPECT_TRUE(requests[i].tls_resumed)
                << "composition " << composition << ", request " << i << " " << requests[i].path;
    }
}

}  // namespace
