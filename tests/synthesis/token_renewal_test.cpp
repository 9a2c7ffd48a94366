// A token from an AccessKey that lasts a whole composition: renewed between requests when it runs
// out, once more after the service refused it as expired, one renewal shared by the two workers,
// one token for a batch; and no token or secret in the run log.
#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <set>
#include <thread>

#include "compose_fixture.h"
#include "compose_queue.h"
#include "token_source.h"

namespace {

using namespace compose_testing;
using namespace std::chrono_literals;
using standin::Fault;
using standin::FaultKind;
using standin::Step;
namespace result = synthesis::result;

const synthesis::AccessKey demo_key{"demo-access-key-id", "demo-access-key-secret"};
constexpr char margin_record[] = "token 即将过期，已用 AccessKey 获取新的 token";

std::set<std::string> tokens_sent(const std::vector<standin::RecordedRequest>& requests)
{
    std::set<std::string> tokens;
    for (const auto& request : requests) {
        const auto at = request.raw_query.find("token=");
        if (at != std::string::npos)
            tokens.insert(request.raw_query.substr(at + 6, request.raw_query.find('&', at) - at - 6));
    }
    return tokens;
}

standin::Options with_token_lifetime(std::chrono::seconds lifetime)
{
    standin::Options options;
    options.token_lifetime = lifetime;
    return options;
}

class TokenRenewal : public ComposeTest {
protected:
    explicit TokenRenewal(standin::Options options = {}) : ComposeTest(std::move(options)) {}

    // As the window does: the first token taken before the composition, the source given with it.
    synthesis::ComposeParams with_access_key(synthesis::ComposeParams params)
    {
        const synthesis::TokenAnswer first = source.token(config);
        EXPECT_TRUE(first.token) << first.failure;
        params.token = first.token ? first.token->id : "";
        params.token_source = &source;
        return params;
    }

    synthesis::ComposeResult compose_quietly(const synthesis::ComposeParams& params)
    {
        ::testing::internal::CaptureStdout();
        const auto outcome = synthesis::compose(params, config);
        ::testing::internal::GetCapturedStdout();
        return outcome;
    }

    // Neither the secret nor any token reaches the run log.
    void expect_no_secret_in_log()
    {
        const std::string log = run_log_text();
        EXPECT_EQ(log.find(demo_key.secret), std::string::npos);
        for (const std::string& token : tokens_sent(service().requests()))
            EXPECT_EQ(log.find(token), std::string::npos) << "a token reached the run log";
    }

    synthesis::ClientConfig config = live.config();
    synthesis::TokenSource source{demo_key};
};

// Tokens that last five seconds (four when the service rounds their expiry down), renewed when two
// or fewer are left: a composition of about four seconds outlives its first token's margin, not a
// token's life.
class ShortTokens : public TokenRenewal {
protected:
    ShortTokens() : TokenRenewal(with_token_lifetime(5s))
    {
        config.token_margin = 2s;
        config.chunk_wait = 700ms;
    }
};

TEST_F(ShortTokens, AChunkedCompositionRenewsBetweenPiecesAndCompletes)
{
    constexpr std::size_t pieces = 10;
    const auto outcome = compose_quietly(with_access_key(params_for(sentences(pieces))));

    EXPECT_EQ(outcome.value, result::success) << outcome.reason;
    EXPECT_EQ(outcome.saved, pieces);
    EXPECT_GE(service().requests(Step::create_token).size(), 2u);
    EXPECT_GE(tokens_sent(service().requests(Step::synthesis_check)).size(), 2u) << "later pieces got a new token";
    EXPECT_NE(run_log_text().find(margin_record), std::string::npos);
    expect_no_secret_in_log();
}

// Two threads that want a new token at once, as the two workers do: both get the one fetched.
std::pair<std::string, std::string> taken_at_once(const std::function<synthesis::TokenAnswer()>& take)
{
    std::barrier together(2);
    std::string taken[2];
    const auto take_one = [&](std::string& token) {
        together.arrive_and_wait();
        const synthesis::TokenAnswer answer = take();
        token = answer.token ? answer.token->id : answer.failure;
    };
    std::thread one(take_one, std::ref(taken[0]));
    std::thread two(take_one, std::ref(taken[1]));
    one.join();
    two.join();
    return {taken[0], taken[1]};
}

TEST_F(ShortTokens, TwoThreadsInTheMarginShareOneRenewal)
{
    const synthesis::TokenAnswer first = source.token(config);
    ASSERT_TRUE(first.token) << first.failure;
    std::this_thread::sleep_until(first.token->expire_time - config.token_margin + 100ms);

    const auto [one, two] = taken_at_once([this] { return source.token(config); });
    EXPECT_EQ(one, two);
    EXPECT_NE(one, first.token->id);
    EXPECT_EQ(service().requests(Step::create_token).size(), 2u);
}

TEST_F(TokenRenewal, TwoThreadsRefusedTheSameTokenShareOneRenewal)
{
    const synthesis::TokenAnswer first = source.token(config);
    ASSERT_TRUE(first.token) << first.failure;

    const auto [one, two] = taken_at_once([&] { return source.renewed(first.token->id, config); });
    EXPECT_EQ(one, two);
    EXPECT_NE(one, first.token->id);
    EXPECT_EQ(service().requests(Step::create_token).size(), 2u);
}

// The service refuses a token as expired during a composition (its status 40000001).
struct Refusal {
    const char* name;
    const char* voice;
    Step step;
    int refusals;             // how many requests of the step in a row are refused; -1: every one
    bool access_key;          // given, or a pasted token
    bool create_token_fails;  // the renewal's CreateToken is answered 503
    const char* result;
    std::size_t create_tokens;  // CreateToken requests, the first token's included
    std::size_t step_requests;
};

class Refusals : public TokenRenewal, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, GetOneFreshTokenAndOneRetry)
{
    const Refusal& c = GetParam();
    auto params = params_for("早上好", c.voice);
    if (c.access_key)
        params = with_access_key(params);
    service().add_fault(c.step, Fault{FaultKind::token_expired, 400, 0ms, c.refusals});
    if (c.create_token_fails)
        service().add_fault(Step::create_token, Fault{FaultKind::status, 503});

    const auto outcome = compose_quietly(params);

    EXPECT_EQ(outcome.value, c.result) << outcome.reason;
    EXPECT_EQ(service().requests(Step::create_token).size(), c.create_tokens);
    const auto sent = service().requests(c.step);
    EXPECT_EQ(sent.size(), c.step_requests);
    // A retry carries the fresh token.
    EXPECT_EQ(tokens_sent(sent).size(), sent.size() > 1 && c.access_key ? 2u : 1u);
    const std::string told = synthesis::report_for(outcome).dialog;
    EXPECT_EQ(told.find("用 AccessKey 获取 token 失败：服务返回状态码 503") != std::string::npos, c.create_token_fails)
        << told;
    expect_no_secret_in_log();
}

INSTANTIATE_TEST_SUITE_P(
    AnExpiredToken, Refusals,
    ::testing::Values(
        Refusal{"ProbeOnce", "Xiaoyun", Step::token_probe, 1, true, false, result::success, 2, 2},
        Refusal{"ProbeTwice", "Xiaoyun", Step::token_probe, 2, true, false, result::token_expired, 2, 2},
        Refusal{"ProbeRenewalFails", "Xiaoyun", Step::token_probe, 1, true, true, result::token_expired, 2, 1},
        Refusal{"ProbePasted", "Xiaoyun", Step::token_probe, 1, false, false, result::token_expired, 0, 1},
        Refusal{"PieceOnce", "Xiaoyun", Step::synthesis_check, 1, true, false, result::success, 2, 2},
        Refusal{"PieceEveryTime", "Xiaoyun", Step::synthesis_check, -1, true, false, result::token_expired_midway, 2,
                2},
        Refusal{"PieceRenewalFails", "Xiaoyun", Step::synthesis_check, 1, true, true, result::token_expired_midway, 2,
                1},
        Refusal{"PiecePasted", "Xiaoyun", Step::synthesis_check, 1, false, false, result::token_expired_midway, 0, 1},
        Refusal{"DownloadOnce", "Xiaoyun", Step::synthesis_download, 1, true, false, result::success, 2, 2},
        Refusal{"DownloadPasted", "Xiaoyun", Step::synthesis_download, 1, false, false, result::token_expired_midway, 0,
                1},
        Refusal{"PollOnce", "Aiyuan", Step::long_poll, 1, true, false, result::success, 2, 4},
        Refusal{"PollEveryTime", "Aiyuan", Step::long_poll, -1, true, false, result::token_expired_midway, 2, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A poll refused with a message that quotes the token renewed during the task, and the AccessKey's
// ID: neither reaches the dialog, the run log or standard output.
TEST_F(TokenRenewal, APollQuotingARenewedTokenShowsItNowhere)
{
    const auto params = with_access_key(params_for("早上好", "Aiyuan"));
    service().add_fault(Step::long_poll, Fault{FaultKind::token_expired, 400});
    std::string renewed;
    // Told after each poll that found the task running: once one carried the renewed token, the
    // next one is refused, first for a while (a retry's record) and then for good, quoting it.
    synthesis::CompositionControl control([&](const synthesis::Progress&) {
        for (const std::string& token : tokens_sent(service().requests(Step::long_poll)))
            if (renewed.empty() && token != params.token) {
                renewed = token;
                const std::string quoted = "token " + renewed + " of " + demo_key.id + " refused";
                service().add_fault(Step::long_poll, Fault{FaultKind::status, 503, 0ms, 1, quoted});
                service().add_fault(Step::long_poll, Fault{FaultKind::status, 400, 0ms, 1, quoted});
            }
    });
    std::string dialog;
    ::testing::internal::CaptureStdout();
    const auto outcome = synthesis::compose_and_report(
        params, config, control, [&](const synthesis::ResultReport& told) { dialog = told.dialog; });
    const std::string printed = ::testing::internal::GetCapturedStdout();

    ASSERT_FALSE(renewed.empty());
    EXPECT_EQ(outcome.value, result::synthesis_fail) << outcome.reason;
    const std::string log = run_log_text();
    EXPECT_NE(dialog.find("token ****** of ****** refused"), std::string::npos) << dialog;
    EXPECT_NE(log.find("的查询失败（服务返回状态码 503（50300000 token ****** of ****** refused"), std::string::npos)
        << log;
    for (const std::string& secret : {renewed, demo_key.id, demo_key.secret}) {
        EXPECT_EQ(dialog.find(secret), std::string::npos) << dialog;
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
        EXPECT_EQ(printed.find(secret), std::string::npos) << printed;
    }
}

TEST_F(TokenRenewal, ABatchKeepsItsOneToken)
{
    const std::vector<synthesis::QueueItem> items = {
        {"a.txt", "第一个文件。", "a"}, {"b.txt", "第二个文件。", "b"}, {"c.txt", "第三个文件。", "c"}};
    synthesis::QueueObserver observer;
    synthesis::CompositionControl control;
    ::testing::internal::CaptureStdout();
    const auto outcomes =
        synthesis::compose_queue(items, with_access_key(params_for({})), "小云", config, control, observer);
    ::testing::internal::GetCapturedStdout();

    for (const auto& outcome : outcomes)
        EXPECT_EQ(outcome.result.value, result::success) << outcome.result.reason;
    EXPECT_EQ(service().requests(Step::create_token).size(), 1u);
    EXPECT_EQ(tokens_sent(service().requests(Step::synthesis_check)).size(), 1u);
}

}  // namespace
