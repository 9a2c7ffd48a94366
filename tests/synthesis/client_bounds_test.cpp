// What the client accepts as audio, and how it words the bounds it keeps.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "audio_check.h"
#include "compose_fixture.h"
#include "compose_queue.h"
#include "service_answer.h"

namespace {

using namespace compose_testing;
using namespace std::chrono_literals;
using standin::FaultKind;
using standin::Step;
using synthesis::audio_problem;
using synthesis::ReceivedBody;
namespace result = synthesis::result;

struct AudioCase {
    const char* name;
    const char* format;
    long status;
    const char* content_type;
    std::string head;
    std::size_t size;
    const char* problem_part;  // empty: accepted
};

const std::string riff = std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
const std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x00\x00", 10);
const std::string mpeg_frame = std::string("\xFF\xFB\x90\x64\x00\x00", 6);  // MPEG-1 layer III, 128 kbit/s

TEST(AudioCheck, AcceptsOnlyWholeAudioOfTheAskedFormat)
{
    const AudioCase cases[] = {
        {"wav", "wav", 200, "audio/mpeg", riff, 4096, ""},
        {"mp3 with an ID3v2 tag", "mp3", 200, "audio/mpeg", id3, 4096, ""},
        {"mp3 from its first frame", "mp3", 200, "audio/mpeg", mpeg_frame, 4096, ""},
        {"pcm of even length", "pcm", 200, "application/octet-stream", "\x01\x02", 4096, ""},
        {"no content type", "wav", 200, "", riff, 4096, ""},
        {"204", "wav", 204, "audio/wav", "", 0, "204"},
        {"206 of 8 bytes", "wav", 206, "audio/wav", riff.substr(0, 8), 8, "206"},
        {"empty 200", "mp3", 200, "audio/mpeg", "", 0, "为空"},
        {"HTML page", "wav", 200, "text/html; charset=utf-8", "<html>hi</html>", 15, "text/html"},
        {"plain text that starts like wav", "wav", 200, "Text/Plain", riff, 4096, "text/plain"},
        {"JSON error with a 200", "pcm", 200, "application/json", "{\"status\":400", 60, "application/json"},
        {"wav asked, mp3 given", "wav", 200, "audio/mpeg", id3, 4096, "不是 wav 音频"},
        {"mp3 asked, wav given", "mp3", 200, "audio/wav", riff, 4096, "不是 mp3 音频"},
        {"mp3 frame with a reserved layer", "mp3", 200, "audio/mpeg", std::string("\xFF\xF9\x90\x64", 4), 4096,
         "不是 mp3 音频"},
        {"mp3 frame with a bad bit rate", "mp3", 200, "audio/mpeg", std::string("\xFF\xFB\xF0\x64", 4), 4096,
         "不是 mp3 音频"},
        {"RIFF that is no WAVE", "wav", 200, "audio/wav",
         "RIFF\x24\x00\x00\x00"
         "AVI LIST",
         4096, "不是 wav 音频"},
        {"pcm of odd length", "pcm", 200, "application/octet-stream", "\x01\x02", 4095, "奇数"},
    };
    for (const auto& c : cases) {
        const std::string problem = audio_problem(c.format, ReceivedBody{c.status, c.content_type, c.head, c.size});
        if (std::string(c.problem_part).empty())
            EXPECT_EQ(problem, "") << c.name;
        else
            EXPECT_NE(problem.find(c.problem_part), std::string::npos) << c.name << ": " << problem;
    }
}

TEST(BoundWords, AFullDiskSaysSoWithTheSystemsText)
{
    EXPECT_EQ(synthesis::file_error_text(ENOSPC), "磁盘已满（No space left on device）");
    EXPECT_EQ(synthesis::file_error_text(EDQUOT), "磁盘已满（Disk quota exceeded）");
    EXPECT_EQ(synthesis::file_error_text(EACCES), "无法写入音频文件（Permission denied）");
}

TEST(BoundWords, SizesAreNamedInTheirLargestWholeUnit)
{
    EXPECT_EQ(synthesis::size_text(synthesis::largest_chunk_audio), "64 MB");
    EXPECT_EQ(synthesis::size_text(synthesis::largest_task_audio), "2 GB");
    EXPECT_EQ(synthesis::size_text(synthesis::largest_answer), "1 MB");
}

// The longest credentials the form takes, of characters that each need three in a query, and a
// text of 299 characters of four bytes each: the address would pass what a server reads.
class LongQuery : public ComposeTest {
protected:
    LongQuery() : ComposeTest(options()) {}
    static const std::string& appkey()
    {
        static const std::string value(1024, '~');
        return value;
    }
    static const std::string& token()
    {
        static const std::string value(1000, '~');
        return value;
    }
    static standin::Options options()
    {
        standin::Options options;
        options.appkeys = {appkey()};
        options.tokens = {token()};
        return options;
    }
};

TEST_F(LongQuery, IsRefusedBeforeSendingWithAReasonSayingSo)
{
    std::string text;
    for (int i = 0; i < 299; ++i)
        text += "😀";
    auto params = params_for(text);
    params.appkey = appkey();
    params.token = token();
    const synthesis::ComposeResult outcome = compose(params);
    EXPECT_EQ(outcome.value, result::synthesis_fail);
    EXPECT_NE(outcome.reason.find("请求地址长于 8192 字节，未发送"), std::string::npos) << outcome.reason;
    EXPECT_EQ(service().requests(standin::Step::token_probe).size(), 1u) << "the probe's shorter address went out";
    EXPECT_TRUE(service().requests(standin::Step::synthesis_check).empty());
}

// The service's message of 900 KB: the dialog shows 300 characters of it, the run log 4 KiB,
// and neither shows the token it quotes.
TEST_F(ComposeTest, AHugeMessageFromTheServiceIsCutForTheDialogAndTheRunLog)
{
    std::string message = "demo-token ";
    while (message.size() < 900 * 1024)
        message += "服务出错了";
    service().add_fault(Step::synthesis_check, {FaultKind::status, 500, 0ms, -1, message});  // past its retries
    const synthesis::ComposeResult outcome = compose(params_for("你好，世界"));
    ASSERT_EQ(outcome.value, result::synthesis_fail);

    const synthesis::ResultReport report = synthesis::report_for(outcome);
    EXPECT_TRUE(report.dialog.ends_with("…")) << report.dialog;
    EXPECT_LE(synthesis::code_points(report.dialog), 300u + 7 + 1);
    EXPECT_TRUE(report.record.ends_with("…"));
    EXPECT_LE(report.record.size(), std::string("音频合成失败：").size() + 4096 + std::string("…").size());
    EXPECT_GT(report.record.size(), 4000u);
    for (const std::string& shown : {report.dialog, report.record})
        EXPECT_EQ(shown.find("demo-token"), std::string::npos);
    EXPECT_LT(test_support::read_file(run_log::file_name).size(), 64u * 1024) << "each retry's record is cut too";
}

}  // namespace
