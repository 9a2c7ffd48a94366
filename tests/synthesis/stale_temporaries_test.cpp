// Temporary files a killed run left behind are removed at the next start, and nothing else.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "stale_temporaries.h"

namespace {

namespace fs = std::filesystem;

// Writes `content` to `name` and dates it an hour back, as a temporary a killed run left.
void leave_behind(const std::string& name, const std::string& content)
{
    test_support::write_file(name, content);
    fs::last_write_time(name, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST(StaleTemporaries, OnlyOurOwnTemporaryFilesAreRemoved)
{
    test_support::TempWorkDir dir;
    fs::create_directory("audioFiles");
    const std::vector<std::string> ours = {
        "audioFiles/.AUDIO_2026121_93015__0.wav.2891734-7.part",  // a download
        "audioFiles/.AUDIO_2026121_93015__.srt.part",             // subtitles
        ".voice_data.json.Ab3xY9",                                // the settings, as earlier versions wrote them
        ".voice_data.json.1a2b3c4d.part",                         // the settings being replaced
    };
    const std::vector<std::string> kept = {
        "audioFiles/AUDIO_2026121_93015__0.wav",  // a finished file
        "audioFiles/notes.part",                  // not hidden: not one of ours
        "audioFiles/.part",                       // no name before the suffix
        ".voice_data.json.toolong7",              // not mkostemp's six characters
        ".voice_data.json.ab-cd!",
        "voice_data.json",
    };
    for (const auto& name : ours)
        leave_behind(name, "left behind");
    for (const auto& name : kept)
        leave_behind(name, "kept");
    fs::create_directory("audioFiles/.folder.part");                    // not a regular file
    fs::create_symlink("../voice_data.json", "audioFiles/.link.part");  // a link, whatever it points to

    EXPECT_EQ(synthesis::remove_stale_temporaries("audioFiles", "."), ours.size());

    for (const auto& name : ours)
        EXPECT_FALSE(fs::exists(name)) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(fs::exists(name)) << name;
    EXPECT_TRUE(fs::is_directory("audioFiles/.folder.part"));
    EXPECT_TRUE(fs::is_symlink("audioFiles/.link.part"));
    EXPECT_EQ(test_support::read_file("voice_data.json"), "kept");
}

// Only a process allowed to give a file away can make one; elsewhere the case is skipped.
TEST(StaleTemporaries, AnotherUsersFileOfOurNameIsKept)
{
    test_support::TempWorkDir dir;
    fs::create_directory("audioFiles");
    const std::string name = "audioFiles/.other.wav.1-1.part";
    leave_behind(name, "someone else's");
    if (::chown(name.c_str(), 65534, 65534) != 0 || ::geteuid() == 65534)
        GTEST_SKIP() << "this process cannot make a file owned by another user";
    EXPECT_EQ(synthesis::remove_stale_temporaries("audioFiles", "."), 0u);
    EXPECT_TRUE(fs::exists(name));
}

// Another instance in the same folder may be writing it right now.
TEST(StaleTemporaries, ATemporaryWrittenLatelyIsKept)
{
    test_support::TempWorkDir dir;
    fs::create_directory("audioFiles");
    const std::string name = "audioFiles/.AUDIO_2026121_93015__0.wav.1-1.part";
    test_support::write_file(name, "being written");
    fs::last_write_time(name, fs::file_time_type::clock::now() - synthesis::stale_after + std::chrono::minutes(1));
    EXPECT_EQ(synthesis::remove_stale_temporaries("audioFiles", "."), 0u);
    EXPECT_TRUE(fs::exists(name));
}

TEST(StaleTemporaries, MissingFoldersRemoveNothing)
{
    test_support::TempWorkDir dir;
    EXPECT_EQ(synthesis::remove_stale_temporaries("audioFiles", "no-such-folder"), 0u);
    EXPECT_TRUE(test_support::file_names(".").empty());
}

}  // namespace
