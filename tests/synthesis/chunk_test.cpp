#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "compose_fixture.h"
#include "sentence_cutter.h"

namespace {

using namespace compose_testing;
using namespace std::chrono_literals;
using standin::Fault;
using standin::FaultKind;
using standin::Step;
namespace result = synthesis::result;

std::set<std::string> thread_names_of_this_process()
{
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

class Chunks : public ComposeTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(Chunks, EveryChunkIsSavedUnderItsPlaceInTheText)
{
    const std::size_t n = GetParam();
    const auto params = params_for(sentences(n));
    const auto chunks = synthesis::cut_text(params.text, synthesis::short_text_limit);
    ASSERT_EQ(chunks.size(), n);

    const auto outcome = compose(params);
    EXPECT_EQ(outcome.value, result::success);
    // One sentence is a short text: its one file needs no join.
    const std::string whole = n == 1 ? params.file_name + "0.wav" : params.file_name + ".wav";
    EXPECT_EQ(outcome.audio_file, std::filesystem::path("audioFiles") / whole);

    std::vector<std::string> expected{whole};
    for (std::size_t i = 0; i < n; ++i)
        expected.push_back(params.file_name + std::to_string(i) + ".wav");
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(audio_files(), expected);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(audio_file(params.file_name + std::to_string(i) + ".wav"), short_text_audio(params, chunks[i]))
            << "chunk " << i;
    // The stand-in's wav has a 44-byte header; the joined file has one header over all the samples.
    std::string samples;
    for (const std::string& chunk : chunks)
        samples += short_text_audio(params, chunk).substr(44);
    EXPECT_EQ(audio_file(whole).substr(44), samples);
    EXPECT_EQ(service().requests(Step::synthesis_check).size(), n);
    EXPECT_LE(service().peak_in_flight(), 2);
}

INSTANTIATE_TEST_SUITE_P(Counts, Chunks, ::testing::Values(1u, 4u, 5u, 11u));

TEST_F(ComposeTest, TwoNamedWorkersRequestSideBySide)
{
    // Slow answers make the two workers overlap, so the peak shows both at work.
    service().add_fault(Step::synthesis_check, {FaultKind::delay, 0, 400ms, -1});
    std::atomic<bool> done{false};
    std::set<std::string> seen;
    std::thread watcher([&] {
        while (!done) {
            for (const auto& name : thread_names_of_this_process())
                seen.insert(name);
            std::this_thread::sleep_for(20ms);
        }
    });
    const auto outcome = compose(params_for(sentences(4)));
    done = true;
    watcher.join();

    EXPECT_EQ(outcome.value, result::success);
    EXPECT_EQ(service().peak_in_flight(), 2);
    EXPECT_TRUE(seen.count("thread1") && seen.count("thread2"));
}

TEST_F(ComposeTest, OneChunkGoesToTheSecondWorkerAlone)
{
    service().add_fault(Step::synthesis_check, {FaultKind::delay, 0, 200ms, -1});
    EXPECT_EQ(compose(params_for(sentences(1, 250) + std::string(50, '\n'))).value, result::success);
    EXPECT_EQ(audio_files(), (std::vector<std::string>{"AUDIO_2026121_93015__.wav", "AUDIO_2026121_93015__0.wav"}));
    EXPECT_EQ(service().peak_in_flight(), 1);
}

TEST_F(ComposeTest, AChunkRefusedLeavesAGapAndIsReported)
{
    service().add_fault(Step::synthesis_check, {FaultKind::status, 400});
    const auto outcome = compose(params_for(sentences(4)));
    EXPECT_EQ(outcome.value, result::synthesis_fail);
    EXPECT_NE(outcome.reason.find("3/4"), std::string::npos) << outcome.reason;
    EXPECT_EQ(audio_files().size(), 3u + 1) << "the saved pieces and the job file to go on with";
    EXPECT_EQ(outcome.job_file, std::filesystem::path("audioFiles/.AUDIO_2026121_93015__.job"));
    EXPECT_EQ(service().requests(Step::synthesis_check).size(), 4u) << "the other chunks still go out";
}

TEST_F(ComposeTest, EveryPieceRefusedIsNamedByItsNumber)
{
    service().add_fault(Step::synthesis_check, {FaultKind::status, 400, {}, -1});
    const auto outcome = compose(params_for(sentences(4)));
    EXPECT_EQ(outcome.value, result::synthesis_fail);
    EXPECT_EQ(outcome.missing, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_NE(outcome.reason.find("缺少第 0–3 段"), std::string::npos) << outcome.reason;
    EXPECT_TRUE(outcome.audio_file.empty());
}

TEST(MissingPieces, RunsOfNumbersAreShownAsRanges)
{
    const struct {
        std::vector<std::size_t> missing;
        const char* text;
    } cases[] = {
        {{5}, "缺少第 5 段"},
        {{5, 6, 7, 8, 9}, "缺少第 5–9 段"},
        {{0, 2, 3, 7, 9, 10, 11}, "缺少第 0、2–3、7、9–11 段"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(synthesis::describe_missing(c.missing), c.text);
}

TEST_F(ComposeTest, ATextWithNothingToSayIsRefusedWithoutRequests)
{
    const auto outcome =
        compose(params_for(std::string(100, ' ') + std::string(100, '\n') + "。。。。。" + std::string(100, '\t')));
    EXPECT_EQ(outcome.value, result::synthesis_fail);
    EXPECT_FALSE(outcome.reason.empty());
    EXPECT_TRUE(service().requests(Step::synthesis_check).empty());
}

}  // namespace
