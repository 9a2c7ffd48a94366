// A long text that fell short goes on from its job file: only the missing pieces are composed,
// a piece changed since is composed again, and the merged file is the one an unfailed run makes.
#include <gtest/gtest.h>

#include <thread>

#include "compose_fixture.h"
#include "compose_queue.h"
#include "composition_job.h"
#include "token_source.h"

namespace {

using namespace compose_testing;
using namespace std::chrono_literals;
using standin::FaultKind;
using standin::Step;
namespace fs = std::filesystem;
namespace result = synthesis::result;

const fs::path job_path = "audioFiles/.AUDIO_2026121_93015__.job";
const fs::path merged = "audioFiles/AUDIO_2026121_93015__.mp3";

class ResumeTest : public ComposeTest {
protected:
    ResumeTest()
    {
        config = live.config();
        config.chunk_wait = 1ms;
        params = params_for(sentences(30));
        params.format = "mp3";
    }

    synthesis::ComposeResult compose_quietly(const synthesis::ComposeParams& given, const synthesis::ClientConfig& with)
    {
        ::testing::internal::CaptureStdout();
        const auto outcome = synthesis::compose(given, with);
        ::testing::internal::GetCapturedStdout();
        return outcome;
    }

    synthesis::ComposeResult resume_quietly(const std::string& token = "demo-token")
    {
        ::testing::internal::CaptureStdout();
        const auto outcome = synthesis::resume(job_path, "demo-appkey", token, config);
        ::testing::internal::GetCapturedStdout();
        return outcome;
    }

    // The merged file of the same composition run without a fault, in a folder of its own.
    std::string unfailed_merged_file()
    {
        synthesis::ClientConfig elsewhere = config;
        elsewhere.audio_folder = "unfailed";
        service().set_tokens({"demo-token"});
        EXPECT_EQ(compose_quietly(params, elsewhere).value, result::success);
        return test_support::read_file("unfailed" / merged.filename());
    }

    synthesis::ClientConfig config;
    synthesis::ComposeParams params;
};

enum class Shortfall { refused_pieces, token_expired_midway };

class Shortfalls : public ResumeTest, public ::testing::WithParamInterface<Shortfall> {};

TEST_P(Shortfalls, AreFinishedIntoTheFileOfAnUnfailedRun)
{
    const bool expiry = GetParam() == Shortfall::token_expired_midway;
    std::jthread expirer;
    if (expiry) {
        expirer = std::jthread([this] {
            while (service().requests(Step::synthesis_download).size() < 12)
                std::this_thread::sleep_for(1ms);
            service().set_tokens({});
        });
    } else {
        service().add_fault(Step::synthesis_check, {FaultKind::delay, 0, 0ms, 12});
        service().add_fault(Step::synthesis_check, {FaultKind::status, 400, {}, -1});
    }
    const auto failed = compose_quietly(params, config);
    if (expirer.joinable())
        expirer.join();
    ASSERT_EQ(failed.value, expiry ? result::token_expired_midway : result::synthesis_fail);
    ASSERT_GE(failed.saved, 2u);
    ASSERT_LT(failed.saved, 30u);
    EXPECT_EQ(failed.job_file, job_path);
    EXPECT_FALSE(fs::exists(merged));
    const std::string job_text = test_support::read_file(job_path);
    for (const char* secret : {"demo-token", "demo-appkey"})
        EXPECT_EQ(job_text.find(secret), std::string::npos) << secret;

    // A new token, and the form's other values no longer those of the job.
    service().clear_faults();
    service().set_tokens({"new-token"});
    service().clear_requests();
    const auto finished = resume_quietly("new-token");

    EXPECT_EQ(finished.value, result::success) << finished.reason;
    EXPECT_EQ(finished.audio_file, merged);
    EXPECT_TRUE(finished.job_file.empty());
    EXPECT_FALSE(fs::exists(job_path));
    EXPECT_EQ(service().requests(Step::synthesis_check).size(), 30 - failed.saved) << "only the missing pieces";
    EXPECT_LE(service().peak_in_flight(), 2);
    for (const auto& request : service().requests(Step::synthesis_check))
        EXPECT_NE(request.raw_query.find("token=new-token"), std::string::npos);
    EXPECT_EQ(test_support::read_file(merged), unfailed_merged_file());
}

INSTANTIATE_TEST_SUITE_P(Table, Shortfalls,
                         ::testing::Values(Shortfall::refused_pieces, Shortfall::token_expired_midway),
                         [](const auto& info) {
                             return info.param == Shortfall::refused_pieces ? "refused_pieces" : "token_expired_midway";
                         });

class ShortRun : public ResumeTest {
protected:
    ShortRun()
    {
        params = params_for(sentences(4));
        params.format = "mp3";
    }

    // Pieces 0 to 2 saved, piece 3 refused.
    void fail_the_last_piece()
    {
        params.text = sentences(4);
        service().add_fault(Step::synthesis_check, {FaultKind::delay, 0, 0ms, 3});
        service().add_fault(Step::synthesis_check, {FaultKind::status, 400});
        ASSERT_EQ(compose_quietly(params, config).value, result::synthesis_fail);
        service().clear_requests();
    }

    std::size_t saved_in_job() const { return synthesis::read_job_file(job_path).job.value().saved.size(); }
};

TEST_F(ShortRun, APieceChangedSinceIsComposedAgainAndKeptAside)
{
    fail_the_last_piece();
    ASSERT_EQ(saved_in_job(), 3u);
    const synthesis::CompositionJob job = *synthesis::read_job_file(job_path).job;
    const fs::path changed = "audioFiles/AUDIO_2026121_93015__" + std::to_string(job.saved.front().index) + ".mp3";
    const std::string tampered = test_support::read_file(changed) + "x";
    test_support::write_file(changed, tampered);

    const auto finished = resume_quietly();
    EXPECT_EQ(finished.value, result::success) << finished.reason;
    EXPECT_EQ(service().requests(Step::synthesis_check).size(), 2u) << "the missing piece and the changed one";
    fs::path aside = changed;
    aside += ".changed";
    EXPECT_EQ(test_support::read_file(aside), tampered);
    EXPECT_NE(run_log_text().find("与记录不符，已改名为 " + aside.filename().string()), std::string::npos);
    EXPECT_EQ(test_support::read_file(merged), unfailed_merged_file());
}

TEST_F(ShortRun, AMissingPieceIsComposedAgain)
{
    fail_the_last_piece();
    const synthesis::CompositionJob job = *synthesis::read_job_file(job_path).job;
    fs::remove("audioFiles/AUDIO_2026121_93015__" + std::to_string(job.saved.back().index) + ".mp3");
    EXPECT_EQ(resume_quietly().value, result::success);
    EXPECT_EQ(service().requests(Step::synthesis_check).size(), 2u);
    EXPECT_EQ(test_support::read_file(merged), unfailed_merged_file());
}

TEST_F(ShortRun, AResumeThatFallsShortAgainKeepsItsJobUpToDate)
{
    fail_the_last_piece();
    service().add_fault(Step::synthesis_check, {FaultKind::status, 400});
    const auto again = resume_quietly();
    EXPECT_EQ(again.value, result::synthesis_fail);
    EXPECT_EQ(again.job_file, job_path);
    EXPECT_EQ(saved_in_job(), 3u);

    EXPECT_EQ(resume_quietly().value, result::success);
    EXPECT_FALSE(fs::exists(job_path));
}

TEST_F(ShortRun, AResumeStoppedByTheProbesLeavesTheJobAsItWas)
{
    fail_the_last_piece();
    const std::string before = test_support::read_file(job_path);
    const auto refused = resume_quietly("expired-token");
    EXPECT_EQ(refused.value, result::token_expired);
    EXPECT_EQ(refused.job_file, job_path);
    EXPECT_EQ(test_support::read_file(job_path), before);
    EXPECT_TRUE(service().requests(Step::synthesis_check).empty());
}

TEST_F(ShortRun, WithAnAccessKeyTheTokenComesFromItAndIsRenewed)
{
    fail_the_last_piece();
    synthesis::TokenSource source({"demo-access-key-id", "demo-access-key-secret"});
    service().add_fault(Step::token_probe, {FaultKind::token_expired, 400});
    ::testing::internal::CaptureStdout();
    const auto outcome = synthesis::resume(job_path, "demo-appkey", "expired-token", config, nullptr, &source);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome.value, result::success) << outcome.reason;
    EXPECT_EQ(service().requests(Step::create_token).size(), 2u) << "the first token, then one renewed";
    EXPECT_EQ(service().requests(Step::synthesis_check).size(), 1u);
}

TEST_F(ShortRun, AnUnusableJobSendsNothingAndJoinsNothing)
{
    fail_the_last_piece();
    test_support::write_file(job_path, test_support::read_file(job_path).substr(0, 100));
    const auto refused = resume_quietly();
    EXPECT_EQ(refused.value, result::synthesis_fail);
    EXPECT_NE(refused.reason.find("无法使用"), std::string::npos) << refused.reason;
    EXPECT_TRUE(service().requests().empty());
    EXPECT_FALSE(fs::exists(merged));
}

TEST_F(ShortRun, AMergedNameTakenMeanwhileIsNeverReplaced)
{
    fail_the_last_piece();
    test_support::write_file(merged, "another program's file");
    const auto finished = resume_quietly();
    EXPECT_EQ(finished.value, result::success) << finished.reason;
    EXPECT_EQ(test_support::read_file(merged), "another program's file");
    EXPECT_EQ(finished.audio_file, fs::path("audioFiles/AUDIO_2026121_93015_2__.mp3"));
    EXPECT_TRUE(fs::exists("audioFiles/AUDIO_2026121_93015_2__0.mp3")) << "the pieces follow their merged file";
    EXPECT_TRUE(synthesis::find_job_files("audioFiles").empty());
}

// Pieces that cannot be joined keep their job, so that the join can be tried again.
TEST_F(ShortRun, AJoinThatFailsKeepsTheJob)
{
    fs::create_directory("audioFiles");
    test_support::write_file("audioFiles/AUDIO_2026121_93015__0.mp3", "no audio at all");
    const synthesis::CompositionJob job{"AUDIO_2026121_93015__",
                                        "mp3",
                                        "Xiaoyun",
                                        0,
                                        50,
                                        false,
                                        {"你好。"},
                                        {{0, *synthesis::file_sha256("audioFiles/AUDIO_2026121_93015__0.mp3")}}};
    ASSERT_EQ(synthesis::write_job_file("audioFiles", job), std::nullopt);

    const auto unjoined = resume_quietly();
    EXPECT_EQ(unjoined.value, result::join_fail);
    EXPECT_EQ(unjoined.job_file, job_path);
    EXPECT_EQ(synthesis::read_job_file(job_path).job, job);
    EXPECT_TRUE(service().requests(Step::synthesis_check).empty()) << "nothing was missing";
    EXPECT_NE(synthesis::report_for(unjoined).dialog.find("可以继续合成，再次合并"), std::string::npos);
}

}  // namespace
