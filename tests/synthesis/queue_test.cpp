// A queue of texts composed one after another: each with the records of a single composition,
// a failure that does not stop the rest, and a cancel that stops the rest unsent.
#include <gtest/gtest.h>

#include <functional>

#include "compose_fixture.h"
#include "compose_queue.h"

namespace {

using namespace compose_testing;
using standin::Step;
namespace result = synthesis::result;

struct Hooks : synthesis::QueueObserver {
    std::function<void(std::size_t)> on_start = [](std::size_t) {};
    std::function<void(std::size_t)> on_finish = [](std::size_t) {};
    std::function<bool()> stop = [] { return false; };
    void item_started(std::size_t index, const synthesis::QueueItem&) override { on_start(index); }
    void item_finished(std::size_t index, const synthesis::ItemOutcome&) override { on_finish(index); }
    bool stop_before_next() override { return stop(); }
};

class Queue : public ComposeTest {
protected:
    std::vector<synthesis::ItemOutcome> run(Hooks& hooks) { return run(hooks, items); }
    std::vector<synthesis::ItemOutcome> run(Hooks& hooks, const std::vector<synthesis::QueueItem>& queue)
    {
        return synthesis::compose_queue(queue, params_for({}), "小云", live.config(), control, hooks);
    }

    const std::vector<synthesis::QueueItem> items{
        {"第01章.txt", "第一章。", "第01章"},
        {"第02章.txt", "第二章。", "第02章"},
        {"第03章.txt", "第三章。", "第03章"},
    };
    synthesis::CompositionControl control;
};

std::vector<std::string> values_of(const std::vector<synthesis::ItemOutcome>& outcomes)
{
    std::vector<std::string> values;
    for (const auto& outcome : outcomes)
        values.push_back(outcome.result.value);
    return values;
}

// Three chapters of the same text.
std::vector<synthesis::QueueItem> chapters(const std::string& text)
{
    return {{"第01章.txt", text, "第01章"}, {"第02章.txt", text, "第02章"}, {"第03章.txt", text, "第03章"}};
}

// A chapter's whole file, named after its source, and its numbered pieces when it was cut.
std::vector<std::string> files_of(const std::string& base, std::size_t pieces)
{
    std::vector<std::string> names{base + ".wav"};
    for (std::size_t i = 0; i < pieces; ++i)
        names.push_back(base + std::to_string(i) + ".wav");
    return names;
}

TEST_F(Queue, OneFailedTextDoesNotStopTheOthers)
{
    const struct {
        const char* route;
        std::string text;
        std::size_t pieces;
    } cases[] = {{"one request", "第一章。", 0}, {"cut into pieces", sentences(2), 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        std::filesystem::remove_all("audioFiles");
        Hooks hooks;
        hooks.on_start = [this](std::size_t index) {
            if (index == 1)
                service().add_fault(Step::synthesis_check, {standin::FaultKind::status, 500, {}, -1});
            else
                service().clear_faults();
        };
        testing::internal::CaptureStdout();
        const auto outcomes = run(hooks, chapters(c.text));
        testing::internal::GetCapturedStdout();

        ASSERT_EQ(values_of(outcomes),
                  (std::vector<std::string>{result::success, result::synthesis_fail, result::success}));
        EXPECT_TRUE(outcomes[1].report.warning);
        EXPECT_EQ(outcomes[0].result.audio_file, std::filesystem::path("audioFiles/第01章.wav"));
        EXPECT_EQ(outcomes[2].result.audio_file, std::filesystem::path("audioFiles/第03章.wav"));
        std::vector<std::string> expected = files_of("第01章", c.pieces);
        for (const std::string& name : files_of("第03章", c.pieces))
            expected.push_back(name);
        if (c.pieces > 0)  // the failed text cut into pieces can be continued
            expected.insert(expected.begin(), ".第02章.job");
        EXPECT_EQ(audio_files(), expected);
        const std::string log = run_log_text();
        for (const char* record :
             {"合成文件 2/3：第02章.txt", "file_name = 第02章", "批量合成结束：完成 2 个，失败 1 个，已取消 0 个"})
            EXPECT_NE(log.find(record), std::string::npos) << record;
    }
}

TEST_F(Queue, ACancelLeavesTheRestUnsent)
{
    Hooks hooks;
    hooks.on_finish = [this](std::size_t) { control.cancel(); };
    testing::internal::CaptureStdout();
    const auto outcomes = run(hooks);
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(values_of(outcomes), (std::vector<std::string>{result::success, result::cancelled, result::cancelled}));
    EXPECT_EQ(service().requests(Step::token_probe).size(), 1u);
    EXPECT_EQ(audio_files(), std::vector<std::string>{"第01章.wav"});
    EXPECT_NE(run_log_text().find("批量合成结束：完成 1 个，失败 0 个，已取消 2 个"), std::string::npos);
}

// The window is closed during a batch: the file in progress is finished, nothing after it is sent.
TEST_F(Queue, AStopBeforeTheNextItemFinishesTheCurrentOne)
{
    Hooks hooks;
    bool first_done = false;
    hooks.on_finish = [&first_done](std::size_t) { first_done = true; };
    hooks.stop = [&first_done] { return first_done; };
    testing::internal::CaptureStdout();
    const auto outcomes = run(hooks);
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(values_of(outcomes), (std::vector<std::string>{result::success, result::cancelled, result::cancelled}));
    EXPECT_FALSE(control.cancelled());
    EXPECT_EQ(audio_files(), std::vector<std::string>{"第01章.wav"});
    EXPECT_NE(run_log_text().find("批量合成结束：完成 1 个，失败 0 个，已取消 2 个"), std::string::npos);
}

// The checks a typed text gets, and a source that gave no text: none of them is sent.
TEST_F(Queue, TextsTheServiceWouldRefuseFailUnsent)
{
    const std::vector<synthesis::QueueItem> refused{
        {"空.txt", "", "空"},
        {"长.txt", std::string(100001, 'a'), "长"},
        {"章节", "", "章节", "文件“章节”是一个文件夹，不是文本文件"},
    };
    Hooks hooks;
    const auto outcomes =
        synthesis::compose_queue(refused, params_for({}, "Aiyuan"), "艾媛(商用)", live.config(), control, hooks);

    EXPECT_EQ(values_of(outcomes),
              (std::vector<std::string>{result::synthesis_fail, result::synthesis_fail, result::synthesis_fail}));
    EXPECT_EQ(outcomes[0].report.dialog, "音频合成失败：文件中没有文本");
    EXPECT_EQ(outcomes[1].report.dialog,
              "音频合成失败：文本共 100,001 字，超过长文本语音合成的上限 100,000 字，请分成几部分后再合成");
    EXPECT_EQ(synthesis::failure_reason(outcomes[2]), "文件“章节”是一个文件夹，不是文本文件");
    EXPECT_TRUE(service().requests().empty());
    const std::string log = run_log_text();
    for (const char* record : {"合成文件 1/3：空.txt", "WARNING: 音频合成失败：文件中没有文本", "合成文件 2/3：长.txt",
                               "批量合成结束：完成 0 个，失败 3 个，已取消 0 个"})
        EXPECT_NE(log.find(record), std::string::npos) << record;
}

}  // namespace
