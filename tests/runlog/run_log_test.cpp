#include "run_log.h"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "service_fixture.h"

namespace {

using namespace std::chrono_literals;

spdlog::log_clock::time_point local_time(int year, int month, int day, int hour, int minute, int second,
                                         std::chrono::microseconds fraction)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return spdlog::log_clock::from_time_t(std::mktime(&tm)) + fraction;
}

std::string format_record(spdlog::log_clock::time_point when, spdlog::level::level_enum level, const char* message)
{
    spdlog::details::log_msg msg(when, spdlog::source_loc{"/src/ui/compose.cpp", 42, "f"}, "run_log", level, message);
    spdlog::memory_buf_t out;
    run_log::make_formatter()->format(msg, out);
    return fmt::to_string(out);
}

struct RecordCase {
    const char* name;
    spdlog::log_clock::time_point when;
    spdlog::level::level_enum level;
    const char* expected;
};

TEST(RunLogLayout, RecordFieldsAreWrittenInOrder)
{
    const RecordCase cases[] = {
        {"milliseconds with leading zeros", local_time(2020, 4, 5, 9, 3, 7, 42ms), spdlog::level::info,
         "2020-04-05 09:03:07,042 - /src/ui/compose.cpp[line:42] - INFO: hello\n"},
        {"a fraction below one millisecond is cut", local_time(2021, 1, 2, 3, 4, 5, 900us), spdlog::level::warn,
         "2021-01-02 03:04:05,000 - /src/ui/compose.cpp[line:42] - WARNING: hello\n"},
        {"the last millisecond of a day", local_time(2020, 12, 31, 23, 59, 59, 999999us), spdlog::level::debug,
         "2020-12-31 23:59:59,999 - /src/ui/compose.cpp[line:42] - DEBUG: hello\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_record(c.when, c.level, "hello"), c.expected) << c.name;
}

TEST(RunLogLayout, BannersAreEightyCharactersWithTheTitleInTheMiddle)
{
    const std::string stars(38, '*');
    EXPECT_EQ(run_log::banner("开始记录"), stars + "开始记录" + stars);
    EXPECT_EQ(run_log::banner("结束记录"), stars + "结束记录" + stars);
}

class RunLogFile : public ::testing::Test {
protected:
    void TearDown() override { run_log::close(); }

    static std::vector<std::string> lines()
    {
        std::istringstream in(test_support::read_file(run_log::file_name));
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }

    test_support::TempWorkDir dir;
};

const std::regex record_prefix(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - (.+)\[line:(\d+)\] - (INFO|WARNING): (.*)$)");

TEST_F(RunLogFile, RecordsCarryTheCallersPathAndLine)
{
    ASSERT_EQ(run_log::open(), std::nullopt);
    const int line = __LINE__ + 1;
    run_log::warning("磁盘满了");
    const auto written = lines();
    ASSERT_EQ(written.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(written[0], match, record_prefix)) << written[0];
    EXPECT_EQ(match[1].str(), __FILE__);
    EXPECT_EQ(match[2].str(), std::to_string(line));
    EXPECT_EQ(match[3].str(), "WARNING");
    EXPECT_EQ(match[4].str(), "磁盘满了");
}

TEST_F(RunLogFile, AMessageOfSeveralLinesContinuesWithoutPrefix)
{
    ASSERT_EQ(run_log::open(), std::nullopt);
    run_log::info("text = 第一行\n第二行\n第三行");
    run_log::info("next");
    const auto written = lines();
    ASSERT_EQ(written.size(), 4u);
    EXPECT_TRUE(std::regex_match(written[0], record_prefix));
    EXPECT_EQ(written[1], "第二行");
    EXPECT_EQ(written[2], "第三行");
    EXPECT_TRUE(std::regex_match(written[3], record_prefix));
}

TEST_F(RunLogFile, ASecondStartAppendsToTheFirst)
{
    for (int start = 0; start < 2; ++start) {
        ASSERT_EQ(run_log::open(), std::nullopt);
        run_log::start_banner();
        run_log::close();
    }
    const auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    for (const auto& line : written)
        EXPECT_TRUE(line.ends_with("INFO: " + run_log::banner("开始记录"))) << line;
}

TEST_F(RunLogFile, AFileThatCannotBeOpenedIsReportedAndLeavesTheLogAlone)
{
    ASSERT_EQ(run_log::open(), std::nullopt);
    test_support::write_file("blocker", "a file where a folder would have to be");
    EXPECT_NE(run_log::open("blocker/日志.log"), std::nullopt);
    run_log::info("still here");
    ASSERT_EQ(lines().size(), 1u);
}

TEST_F(RunLogFile, RecordsFromManyThreadsStayWholeAndInOrderPerThread)
{
    ASSERT_EQ(run_log::open(), std::nullopt);
    constexpr int threads = 4;
    constexpr int records = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < records; ++i)
                run_log::info("writer " + std::to_string(t) + " record " + std::to_string(i) + " " +
                              std::string(200, 'x'));
        });
    for (auto& writer : writers)
        writer.join();

    std::vector<int> next(threads, 0);
    const std::regex message(R"(writer (\d) record (\d+) x{200})");
    for (const auto& line : lines()) {
        std::smatch prefix;
        ASSERT_TRUE(std::regex_match(line, prefix, record_prefix)) << line;
        std::smatch parts;
        const std::string text = prefix[4].str();
        ASSERT_TRUE(std::regex_match(text, parts, message)) << line;
        const int writer = std::stoi(parts[1].str());
        EXPECT_EQ(std::stoi(parts[2].str()), next[writer]++);
    }
    EXPECT_EQ(next, std::vector<int>(threads, records));
}

// Each would have blocked start-up or written records nowhere; none may hold the caller.
TEST_F(RunLogFile, APathThatIsNoRegularFileIsRefusedWithoutBlocking)
{
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    ASSERT_EQ(::mkfifo("read-fifo", 0600), 0);
    const int reader = ::open("read-fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::filesystem::create_directory("folder");
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"a FIFO that no one reads", "fifo"},
        {"a FIFO that someone reads", "read-fifo"},
        {"a folder", "folder"},
        {"a device", "/dev/null"},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> failure = run_log::open(c.path);
        ASSERT_TRUE(failure.has_value()) << c.name;
        EXPECT_EQ(*failure, "不是普通文件") << c.name;
    }
    ::close(reader);
}

TEST_F(RunLogFile, ControlCharactersOtherThanLineBreaksAreWrittenEscaped)
{
    ASSERT_EQ(run_log::open(), std::nullopt);
    run_log::info("appkey = a\x1b[2Jb\rc\td\x7f\xc2\x9b"
                  "e\n第二行\x07");
    const auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_TRUE(written[0].ends_with(R"(INFO: appkey = a\x1b[2Jb\x0dc\x09d\x7f\xc2\x9be)")) << written[0];
    EXPECT_EQ(written[1], R"(第二行\x07)");
}

// A file size limit stands in for a full disk: the write that passes it is cut short.
TEST_F(RunLogFile, ARecordTheFileTakesOnlyInPartIsNotWrittenAtAll)
{
    ASSERT_EQ(run_log::open(), std::nullopt);
    run_log::info("before");
    const auto size = std::filesystem::file_size(run_log::file_name);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = size + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    run_log::info(std::string(1000, 'x'));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, SIG_DFL);
    run_log::info("after");

    const auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_TRUE(written[0].ends_with("INFO: before")) << written[0];
    EXPECT_TRUE(written[1].ends_with("INFO: after")) << written[1];
}

}  // namespace
