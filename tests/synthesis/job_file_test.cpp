// The job file of an unfinished long text: written owner-only and whole, read back strictly, and
// every kind of bad file told as a value with its WARNING record.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "composition_job.h"
#include "run_log.h"
#include "service_fixture.h"

namespace {

namespace fs = std::filesystem;
using synthesis::CompositionJob;

const std::string base = "AUDIO_2026121_93015__";
const std::string some_sha256(64, 'a');

CompositionJob sample_job()
{
    return {base,
            "mp3",
            "Xiaoyun",
            -100,
            100,
            true,
            {"春夏秋冬。", "山水\"风云\"。", "€😀。"},
            {{0, some_sha256}, {2, some_sha256}}};
}

class JobFile : public ::testing::Test {
protected:
    JobFile() { run_log::open(); }
    ~JobFile() override { run_log::close(); }

    std::string run_log_text() const { return test_support::read_file(dir.path() / run_log::file_name); }
    fs::path job_path() const { return synthesis::job_file_path("audioFiles", base); }

    test_support::TempWorkDir dir;
};

TEST_F(JobFile, IsWrittenOwnerOnlyAndReadBackAsItWas)
{
    fs::create_directory("audioFiles");
    ::umask(0);  // the file's own mode decides, not a permissive umask
    ASSERT_EQ(synthesis::write_job_file("audioFiles", sample_job()), std::nullopt);
    ::umask(022);
    ASSERT_EQ(job_path(), fs::path("audioFiles/.AUDIO_2026121_93015__.job"));
    struct stat status {};
    ASSERT_EQ(::stat(job_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const synthesis::JobRead read = synthesis::read_job_file(job_path());
    ASSERT_TRUE(read.job) << read.problem;
    EXPECT_EQ(*read.job, sample_job());
    EXPECT_EQ(synthesis::find_job_files("audioFiles"), std::vector<fs::path>{job_path()});
}

TEST_F(JobFile, AnEarlierOneIsReplacedWhole)
{
    fs::create_directory("audioFiles");
    CompositionJob job = sample_job();
    ASSERT_EQ(synthesis::write_job_file("audioFiles", job), std::nullopt);
    job.saved.insert(job.saved.begin() + 1, {1, std::string(64, 'b')});
    ASSERT_EQ(synthesis::write_job_file("audioFiles", job), std::nullopt);
    EXPECT_EQ(synthesis::read_job_file(job_path()).job, job);
    EXPECT_EQ(std::distance(fs::directory_iterator("audioFiles"), fs::directory_iterator()), 1) << "no temporary left";
}

// The checksum the reader expects for a content edited by hand.
std::string with_fresh_checksum(nlohmann::json content)
{
    content.erase("checksum");
    test_support::write_file("content", content.dump(-1, ' ', false));
    content["checksum"] = *synthesis::file_sha256("content");
    return content.dump();
}

nlohmann::json sample_content()
{
    return nlohmann::json::parse(synthesis::job_text(sample_job()));
}

CompositionJob with(void (*change)(CompositionJob&))
{
    CompositionJob job = sample_job();
    change(job);
    return job;
}

struct BadJob {
    const char* name;
    std::string (*text)();
    const char* problem;
};

class BadJobFiles : public JobFile, public ::testing::WithParamInterface<BadJob> {};

TEST_P(BadJobFiles, AreToldAndNeverTaken)
{
    const BadJob& c = GetParam();
    fs::create_directory("audioFiles");
    test_support::write_file(job_path(), c.text());
    const synthesis::JobRead read = synthesis::read_job_file(job_path());
    EXPECT_FALSE(read.job);
    EXPECT_NE(read.problem.find("未完成合成的记录 .AUDIO_2026121_93015__.job 无法使用："), std::string::npos)
        << read.problem;
    EXPECT_NE(read.problem.find(c.problem), std::string::npos) << read.problem;
    EXPECT_NE(run_log_text().find("WARNING: " + read.problem), std::string::npos) << run_log_text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadJobFiles,
    ::testing::Values(
        BadJob{"empty", [] { return std::string(); }, "不是完整的 JSON 文本"},
        BadJob{"truncated",
               [] {
                   const std::string text = synthesis::job_text(sample_job());
                   return text.substr(0, text.size() / 2);
               },
               "不是完整的 JSON 文本"},
        BadJob{"binary", [] { return std::string("\x00\xff\xfe{", 4); }, "不是完整的 JSON 文本"},
        BadJob{"foreign", [] { return std::string(R"({"appkey": "a", "token": "t"})"); },
               "不是 Talvenir 未完成合成的记录"},
        BadJob{"an_array", [] { return std::string("[1, 2]"); }, "不是 Talvenir 未完成合成的记录"},
        BadJob{"another_version",
               [] {
                   nlohmann::json content = sample_content();
                   content["version"] = 2;
                   return with_fresh_checksum(content);
               },
               "另一版本"},
        BadJob{"edited_chunk",
               [] {
                   nlohmann::json content = sample_content();
                   content["chunks"][1] = "别的文本。";
                   return content.dump();
               },
               "校验和不符"},
        BadJob{"no_checksum",
               [] {
                   nlohmann::json content = sample_content();
                   content.erase("checksum");
                   return content.dump();
               },
               "缺少校验和"},
        BadJob{"unknown_member",
               [] {
                   nlohmann::json content = sample_content();
                   content["token"] = "demo-token";
                   return with_fresh_checksum(content);
               },
               "不认识的项"},
        BadJob{"missing_member",
               [] {
                   nlohmann::json content = sample_content();
                   content.erase("volume");
                   content["extra"] = 1;  // as many members as a good file
                   return with_fresh_checksum(content);
               },
               "“volume”"},
        BadJob{"piece_out_of_range",
               [] { return synthesis::job_text(with([](CompositionJob& j) {
                        j.saved.push_back({3, some_sha256});
                    })); },
               "“saved”"},
        BadJob{"piece_twice",
               [] { return synthesis::job_text(with([](CompositionJob& j) {
                        j.saved.push_back({2, some_sha256});
                    })); },
               "“saved”"},
        BadJob{"short_checksum",
               [] { return synthesis::job_text(with([](CompositionJob& j) { j.saved[0].sha256 = "abc"; })); },
               "“saved”"},
        BadJob{"no_chunks",
               [] {
                   return synthesis::job_text(with([](CompositionJob& j) {
                       j.chunks.clear();
                       j.saved.clear();
                   }));
               },
               "“chunks”"},
        BadJob{"empty_chunk", [] { return synthesis::job_text(with([](CompositionJob& j) { j.chunks[1].clear(); })); },
               "“chunks”"},
        BadJob{"commercial_voice",
               [] { return synthesis::job_text(with([](CompositionJob& j) { j.voice = "Aiye"; })); }, "“voice”"},
        BadJob{"unknown_format", [] { return synthesis::job_text(with([](CompositionJob& j) { j.format = "ogg"; })); },
               "“format”"},
        BadJob{"rate_out_of_range",
               [] { return synthesis::job_text(with([](CompositionJob& j) { j.speech_rate = 501; })); },
               "“speech_rate”"},
        BadJob{"volume_out_of_range",
               [] { return synthesis::job_text(with([](CompositionJob& j) { j.volume = -1; })); }, "“volume”"},
        BadJob{"hidden_base",
               [] { return synthesis::job_text(with([](CompositionJob& j) { j.base = "../" + j.base; })); }, "“base”"},
        // A job file copied beside other pieces must not take them for its own.
        BadJob{"base_of_another_file",
               [] { return synthesis::job_text(with([](CompositionJob& j) { j.base = "AUDIO_2026121_93016__"; })); },
               "与记录文件的名字不符"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobFile, OneTooLargeIsNotReadAtAll)
{
    fs::create_directory("audioFiles");
    test_support::write_file(job_path(), "");
    fs::resize_file(job_path(), synthesis::largest_job_file + 1);
    const synthesis::JobRead read = synthesis::read_job_file(job_path());
    EXPECT_FALSE(read.job);
    EXPECT_NE(read.problem.find("文件大于64 MB"), std::string::npos) << read.problem;
}

TEST_F(JobFile, APipeOrAFolderOfItsNameIsToldWithoutWaiting)
{
    fs::create_directory("audioFiles");
    ASSERT_EQ(::mkfifo(job_path().c_str(), 0600), 0);
    EXPECT_NE(synthesis::read_job_file(job_path()).problem.find("不是普通文件"), std::string::npos);
    EXPECT_TRUE(synthesis::find_job_files("audioFiles").empty());
    fs::remove(job_path());
    fs::create_directory(job_path());
    EXPECT_NE(synthesis::read_job_file(job_path()).problem.find("是一个文件夹"), std::string::npos);
    EXPECT_TRUE(synthesis::find_job_files("audioFiles").empty());
    EXPECT_NE(synthesis::read_job_file("audioFiles/.AUDIO_x__.job").problem.find("文件已不在"), std::string::npos);
}

TEST(FileSha256, IsTheKnownDigest)
{
    test_support::TempWorkDir dir;
    test_support::write_file("abc", "abc");
    EXPECT_EQ(synthesis::file_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(synthesis::file_sha256("missing"), std::nullopt);
}

}  // namespace
