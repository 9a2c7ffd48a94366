// What the stand-in bills: the calls counted per appkey, marked in the requests' records and
// written to its log, and which requests cost nothing.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "stand_in_fixture.h"

namespace {

using namespace standin_testing;
using standin::Fault;
using standin::FaultKind;
using standin::Step;

// The lines the service's log sink was handed; made before the service starts its threads.
class SunkLines {
public:
    std::vector<std::string> sunk()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    standin::Options with_appkeys_and_sink()
    {
        standin::Options options;
        options.appkeys = {"demo-appkey", "other-appkey"};
        options.tokens = {"demo-token", "secret-token-4711"};
        options.log_sink = [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
        return options;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class Accounting : public SunkLines, public StandInFixture {
protected:
    Accounting() : StandInFixture(with_appkeys_and_sink()) {}

    std::string poll_target(const json& accepted)
    {
        return "/rest/v1/tts/async?appkey=demo-appkey&task_id=" + accepted["data"]["task_id"].get<std::string>() +
               "&token=demo-token";
    }
};

TEST_F(Accounting, BillsEveryCallThatReachedSynthesisAndNothingElse)
{
    service().set_running_polls(0);
    const json task = json::parse(post_json("/rest/v1/tts/async", long_text_submission("长文本。").dump())->body);
    const std::string audio_path =
        "/audio/" + task["data"]["task_id"].get<std::string>() + ".pcm";  // pcm: the submission's format
    service().clear_requests();
    const struct {
        const char* name;
        std::function<httplib::Result()> send;
        const char* billed_as;  // nullptr: not billed
    } cases[] = {
        {"a synthesis", [&] { return synthesize("你们好"); }, "short-text synthesis"},
        {"the token probe", [&] { return synthesize("你好"); }, "short-text synthesis"},
        {"a POST",
         [&] {
             return post_json("/stream/v1/tts", json{{"appkey", "demo-appkey"}, {"text", "早"}}.dump(),
                              {{"X-NLS-Token", "demo-token"}});
         },
         "short-text synthesis"},
        {"a synthesis whose answer is dropped",
         [&] {
             service().add_fault(Step::synthesis_check, Fault{FaultKind::drop});
             return synthesize("你们好");
         },
         "short-text synthesis"},
        {"a synthesis the gateway answers 503",
         [&] {
             service().add_fault(Step::synthesis_check, Fault{FaultKind::status, 503});
             return synthesize("你们好");
         },
         nullptr},
        {"an expired token", [&] { return get("/stream/v1/tts?appkey=demo-appkey&token=old&text=abc"); }, nullptr},
        {"an unknown appkey", [&] { return get("/stream/v1/tts?appkey=nobody&token=demo-token&text=abc"); }, nullptr},
        {"a volume out of range", [&] { return synthesize("abc", "&volume=101"); }, nullptr},
        {"a sample rate the voice lacks", [&] { return synthesize("abc", "&sample_rate=48000"); }, nullptr},
        {"over the limit in flight",
         [&] {
             service().set_max_in_flight_per_appkey(0);
             auto refused = synthesize("abc");
             service().set_max_in_flight_per_appkey(2);
             return refused;
         },
         nullptr},
        {"a long-text task", [&] { return post_json("/rest/v1/tts/async", long_text_submission("长文本。").dump()); },
         "long-text task "},
        {"a long-text task in a format it lacks",
         [&] {
             return post_json("/rest/v1/tts/async", long_text_submission("长文本。", {{"format", "ogg"}}).dump());
         },
         nullptr},
        {"a poll", [&] { return get(poll_target(task)); }, nullptr},
        {"a download of a task's audio", [&] { return get(audio_path); }, nullptr},
    };
    int billed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = service().requests().size();
        c.send();
        const auto recorded = service().requests();
        ASSERT_EQ(recorded.size(), before + 1);
        EXPECT_EQ(recorded.back().billed, c.billed_as != nullptr);
        if (c.billed_as)
            ++billed;
        EXPECT_EQ(service().billed_calls("demo-appkey"), billed);
        const auto log = service().log();
        ASSERT_EQ(log.size(), static_cast<std::size_t>(billed));
        if (c.billed_as) {
            EXPECT_EQ(
                log.back().rfind("billed call " + std::to_string(billed) + " of appkey demo-appkey: " + c.billed_as, 0),
                0u)
                << log.back();
        }
    }
}

TEST_F(Accounting, CountsEachAppkeyOnItsOwnUntilTheRecordIsCleared)
{
    for (const char* appkey : {"demo-appkey", "other-appkey", "demo-appkey"})
        ASSERT_EQ(get("/stream/v1/tts?appkey=" + std::string(appkey) + "&token=demo-token&text=abc")->status, 200);
    EXPECT_EQ(service().billed_calls("demo-appkey"), 2);
    EXPECT_EQ(service().billed_calls("other-appkey"), 1);
    EXPECT_EQ(service().billed_calls("nobody"), 0);
    EXPECT_EQ(service().log().back(), "billed call 2 of appkey demo-appkey: short-text synthesis");

    service().clear_requests();
    EXPECT_EQ(service().billed_calls("demo-appkey"), 0);
    EXPECT_TRUE(service().log().empty());
    ASSERT_EQ(synthesize("abc")->status, 200);
    EXPECT_EQ(service().billed_calls("demo-appkey"), 1);
}

TEST_F(Accounting, TheLogGoesToTheSinkWithoutTheToken)
{
    ASSERT_EQ(get("/stream/v1/tts?appkey=demo-appkey&token=secret-token-4711&text=abc")->status, 200);
    ASSERT_EQ(get("/stream/v1/tts?appkey=demo-appkey&text=abc", {{"X-NLS-Token", "secret-token-4711"}})->status, 200);
    ASSERT_EQ(post_json("/rest/v1/tts/async", long_text_submission("长文本。").dump())->status, 200);
    const auto lines = sunk();
    EXPECT_EQ(lines, service().log());
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("secret-token-4711"), std::string::npos) << line;
        EXPECT_EQ(line.find("demo-token"), std::string::npos) << line;
    }
}

}  // namespace
