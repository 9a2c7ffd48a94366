#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio_duration.h"
#include "compose_fixture.h"

namespace {

using namespace compose_testing;
using standin::Fault;
using standin::FaultKind;
using standin::Step;
using synthesis::ComposeResult;
namespace result = synthesis::result;

class LongText : public ComposeTest {
protected:
    explicit LongText(standin::Options options = {}) : ComposeTest(std::move(options)) {}

    // Runs a composition and keeps what it printed.
    ComposeResult compose_printing(const synthesis::ComposeParams& params)
    {
        ::testing::internal::CaptureStdout();
        ComposeResult outcome = compose(params);
        printed = ::testing::internal::GetCapturedStdout();
        return outcome;
    }

    std::size_t printed_lines(const std::string& line) const
    {
        std::size_t count = 0;
        for (auto at = printed.find(line + "\n"); at != std::string::npos; at = printed.find(line + "\n", at + 1))
            ++count;
        return count;
    }

    std::string printed;
};

TEST_F(LongText, ACommercialVoiceIsPolledAndSavedUnderTheBaseName)
{
    service().set_running_polls(2);
    const auto params = params_for("早上好。", "Aiyuan");
    const ComposeResult outcome = compose_printing(params);
    const std::filesystem::path file = "audioFiles/" + params.file_name + ".wav";
    EXPECT_EQ(outcome,
              (ComposeResult{result::success, {}, 1, file, {}, {}, {}, synthesis::audio_duration(file, "wav")}));
    EXPECT_TRUE(outcome.audio_duration.has_value());

    EXPECT_EQ(audio_files(), std::vector<std::string>{params.file_name + ".wav"});
    EXPECT_EQ(audio_file(params.file_name + ".wav"), long_text_audio(params));
    EXPECT_EQ(service().requests(Step::long_poll).size(), 3u);
    EXPECT_EQ(printed_lines("Tts Running..."), 2u);
    EXPECT_EQ(service().requests(Step::token_probe).size(), 1u);
    EXPECT_TRUE(service().requests(Step::synthesis_check).empty());
    EXPECT_NE(run_log_text().find("INFO: 商用版\n"), std::string::npos);
}

TEST_F(LongText, TheSubmissionCarriesTheWholeTextAndNoRateOrVolume)
{
    auto params = params_for(std::string(5000, 'a') + "。\n\t第二段 \"引号\" / 斜线", "Aimo");
    EXPECT_EQ(compose(params).value, result::success);
    const auto submissions = service().requests(Step::long_submit);
    ASSERT_EQ(submissions.size(), 1u);
    const auto& submission = submissions[0];

    EXPECT_EQ(submission.headers.find("content-type")->second, "application/json");
    EXPECT_EQ(submission.headers.count("user-agent"), 0u);
    EXPECT_TRUE(std::all_of(submission.body.begin(), submission.body.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    const auto body = nlohmann::ordered_json::parse(submission.body);
    const nlohmann::ordered_json expected = {
        {"header", {{"appkey", "demo-appkey"}, {"token", "demo-token"}}},
        {"context", {{"device_id", params.file_name}}},
        {"payload",
         {{"enable_notify", false},
          {"notify_url", live.config().notify_url},
          {"tts_request",
           {{"voice", "Aimo"},
            {"sample_rate", 16000},
            {"format", "wav"},
            {"enable_subtitle", false},
            {"text", params.text}}}}},
    };
    EXPECT_EQ(body, expected);

    // Another rate, volume and base name change nothing but the device id.
    params.speech_rate = 300;
    params.volume = 5;
    params.file_name = "AUDIO_2026121_93016__";
    EXPECT_EQ(compose(params).value, result::success);
    auto second = nlohmann::ordered_json::parse(service().requests(Step::long_submit).at(1).body);
    second["context"]["device_id"] = body["context"]["device_id"];
    EXPECT_EQ(second, body);
}

TEST_F(LongText, PollsAskForTheTaskInTheServicesOrder)
{
    EXPECT_EQ(compose(params_for("你好", "Aifan")).value, result::success);
    const auto polls = service().requests(Step::long_poll);
    ASSERT_FALSE(polls.empty());
    const auto submit = nlohmann::json::parse(service().requests(Step::long_submit).at(0).body);
    const std::string& query = polls[0].raw_query;
    EXPECT_TRUE(query.starts_with("appkey=demo-appkey&task_id=")) << query;
    EXPECT_NE(query.find("&token=demo-token&request_id="), std::string::npos) << query;
    for (const auto& poll : polls) {
        EXPECT_EQ(poll.raw_query, query);
        EXPECT_EQ(poll.headers.count("user-agent"), 0u);
    }
}

class NoLongTextService : public LongText {
protected:
    NoLongTextService() : LongText(without_long_text()) {}
    static standin::Options without_long_text()
    {
        standin::Options options;
        options.long_text_appkeys.clear();
        return options;
    }
};

TEST_F(NoLongTextService, ARefusedSubmissionMeansNotCommercial)
{
    EXPECT_EQ(compose_printing(params_for("你好", "Aiting")), (ComposeResult{result::not_commercial, {}}));
    EXPECT_EQ(printed.rfind("The request failed: {", 0), 0u) << "the answer body follows: " << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    EXPECT_TRUE(service().requests(Step::long_poll).empty());
    EXPECT_TRUE(audio_files().empty());
}

TEST_F(LongText, ARefusalNeverPrintsTheToken)
{
    service().add_fault(Step::long_submit, {FaultKind::status, 403});
    auto params = params_for("你好", "Aiting");
    EXPECT_EQ(compose_printing(params).value, result::not_commercial);
    EXPECT_EQ(printed.find(params.token), std::string::npos) << printed;
}

struct PollFailure {
    const char* name;
    Step step;
    Fault fault;
    const char* expected;
    const char* reason_part;
};

class LongTextFailure : public LongText, public ::testing::WithParamInterface<PollFailure> {};

TEST_P(LongTextFailure, EndsTheTaskWithAReason)
{
    const PollFailure& c = GetParam();
    service().add_fault(c.step, c.fault);
    const ComposeResult outcome = compose(params_for("你好", "Aiye"));
    EXPECT_EQ(outcome.value, c.expected);
    EXPECT_NE(outcome.reason.find(c.reason_part), std::string::npos) << outcome.reason;
    EXPECT_TRUE(audio_files().empty());
    EXPECT_EQ(outcome.reason.find("demo-token"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LongTextFailure,
    ::testing::Values(
        PollFailure{
            "task_failed", Step::long_poll, {FaultKind::task_failed, 40000000}, result::synthesis_fail, "40000000"},
        PollFailure{"polls_dropped_past_retries",
                    Step::long_poll,
                    {FaultKind::drop, 0, {}, 4},
                    result::synthesis_fail,
                    "重试 3 次后仍失败"},
        PollFailure{
            "polls_5xx_past_retries", Step::long_poll, {FaultKind::status, 503, {}, 4}, result::synthesis_fail, "503"},
        PollFailure{"poll_not_json", Step::long_poll, {FaultKind::not_json}, result::synthesis_fail, "无法识别"},
        PollFailure{
            "audio_address_not_web", Step::long_poll, {FaultKind::bad_audio_address}, result::synthesis_fail, "地址"},
        PollFailure{"submission_500", Step::long_submit, {FaultKind::status, 500}, result::synthesis_fail, "500"},
        PollFailure{
            "submission_not_json", Step::long_submit, {FaultKind::not_json}, result::synthesis_fail, "无法识别"},
        PollFailure{"audio_refused", Step::audio_check, {FaultKind::status, 404}, result::synthesis_fail, "404"},
        PollFailure{"audio_cut_short",
                    Step::audio_download,
                    {FaultKind::cut_body, 500, {}, -1},
                    result::synthesis_fail,
                    "0/1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LongText, SingleBlipsAreWaitedOut)
{
    service().add_fault(Step::long_poll, {FaultKind::drop, 0, {}, 2});
    service().add_fault(Step::long_poll, {FaultKind::missing_members});
    EXPECT_EQ(compose(params_for("你好", "Aixiang")).value, result::success);
}

}  // namespace
