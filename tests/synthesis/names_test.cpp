// A composition never replaces a file of another: its files share a free variant of the base name.
#include <gtest/gtest.h>

#include <thread>

#include "compose_fixture.h"
#include "composition_files.h"
#include "form_checks.h"

namespace {

using namespace compose_testing;
using namespace std::chrono_literals;
using standin::FaultKind;
using standin::Step;
namespace result = synthesis::result;

TEST(BaseNames, VariantsKeepThePrefixAndTheDigits)
{
    const struct {
        const char* base;
        unsigned variant;
        const char* name;
    } cases[] = {
        {"AUDIO_202045_937__", 1, "AUDIO_202045_937__"},
        {"AUDIO_202045_937__", 2, "AUDIO_202045_937_2__"},
        {"AUDIO_202045_937__", 13, "AUDIO_202045_937_13__"},
        {"lesson", 2, "lesson_2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(synthesis::base_name_variant(c.base, c.variant), c.name);
}

TEST(BaseNames, ANameIsTakenByTheWholeFileAnyPieceOrTheirTemporaries)
{
    test_support::TempWorkDir dir;
    const struct {
        const char* file;
        bool takes_the_base;
    } cases[] = {
        {"AUDIO_2026111_93015__.mp3", true},
        {"AUDIO_2026111_93015__12.wav", true},
        {".AUDIO_2026111_93015__3.pcm.1a2b3c4d.part", true},
        {"AUDIO_2026111_93015__.srt", true},
        {"AUDIO_2026111_93015_2__0.mp3", false},
        {"AUDIO_2026111_930150__0.mp3", false},
        {"AUDIO_2026111_93015__notes.txt", false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all("audioFiles");
        std::filesystem::create_directory("audioFiles");
        test_support::write_file(std::filesystem::path("audioFiles") / c.file, "x");
        EXPECT_EQ(synthesis::base_name_taken("audioFiles", "AUDIO_2026111_93015__"), c.takes_the_base) << c.file;
    }
}

std::vector<std::string> names_of_pieces(const std::string& base, std::size_t pieces)
{
    std::vector<std::string> names{base + ".wav"};
    for (std::size_t i = 0; i < pieces; ++i)
        names.push_back(base + std::to_string(i) + ".wav");
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ComposeTest, TwoCompositionsInTheSameSecondKeepTheirOwnFiles)
{
    const auto first = params_for(sentences(3));
    auto second = params_for(sentences(2));
    ASSERT_EQ(first.file_name, second.file_name);
    ASSERT_EQ(compose(first).value, result::success);
    const std::string first_joined = audio_file(first.file_name + ".wav");

    const auto outcome = compose(second);
    ASSERT_EQ(outcome.value, result::success);
    EXPECT_EQ(outcome.audio_file, std::filesystem::path("audioFiles/AUDIO_2026121_93015_2__.wav"));
    auto expected = names_of_pieces(first.file_name, 3);
    for (const auto& name : names_of_pieces("AUDIO_2026121_93015_2__", 2))
        expected.push_back(name);
    EXPECT_EQ(audio_files(), sorted(expected));
    EXPECT_EQ(audio_file(first.file_name + ".wav"), first_joined);
    EXPECT_NE(run_log_text().find("本次合成改用 AUDIO_2026121_93015_2__"), std::string::npos);
}

// The base name cannot tell 11 January from 1 November at the same time of day.
TEST_F(ComposeTest, TheEleventhOfJanuaryAndTheFirstOfNovemberKeepTheirOwnFiles)
{
    std::tm january{};
    january.tm_year = 2026 - 1900;
    january.tm_mon = 0;
    january.tm_mday = 11;
    january.tm_hour = 9;
    std::tm november = january;
    november.tm_mon = 10;
    november.tm_mday = 1;
    const std::string name = synthesis::get_now_time(january);
    ASSERT_EQ(name, synthesis::get_now_time(november));

    auto params = params_for("一月十一日。");
    params.file_name = name;
    ASSERT_EQ(compose(params).value, result::success);
    params.text = "十一月一日。";
    ASSERT_EQ(compose(params).value, result::success);
    EXPECT_EQ(audio_files(), sorted({name + "0.wav", "AUDIO_2026111_900_2__0.wav"}));
    EXPECT_EQ(audio_file(name + "0.wav"), short_text_audio(params, "一月十一日。"));
    EXPECT_EQ(audio_file("AUDIO_2026111_900_2__0.wav"), short_text_audio(params, "十一月一日。"));
}

// A name that the user or a file gave is the short text's one file itself; only a name made from
// the time keeps the number 0 of its stored form.
TEST_F(ComposeTest, AGivenNameNamesAShortTextsFileItself)
{
    const std::string earlier = "更早的文件";
    const struct {
        const char* name;
        const char* earlier;  // a file in the folder before; empty: none
        bool subtitles;
        const char* audio;
        std::vector<std::string> files;  // in the folder afterwards
    } cases[] = {
        {"第01章", "", false, "第01章.wav", {"第01章.wav"}},
        {"a1", "", false, "a1.wav", {"a1.wav"}},  // not a10.wav, which reads as the piece numbered ten
        {"第01章", "", true, "第01章.wav", {"第01章.srt", "第01章.wav"}},
        {"第01章", "第01章.wav", false, "第01章_2.wav", {"第01章.wav", "第01章_2.wav"}},
        {"AUDIO_2026121_93015__",
         "",
         true,
         "AUDIO_2026121_93015__0.wav",
         {"AUDIO_2026121_93015__0.srt", "AUDIO_2026121_93015__0.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.subtitles ? " with subtitles" : "") + " after " + c.earlier);
        std::filesystem::remove_all("audioFiles");
        std::filesystem::create_directory("audioFiles");
        if (*c.earlier)
            test_support::write_file(std::filesystem::path("audioFiles") / c.earlier, earlier);
        auto params = params_for("今天天气很好。");
        params.file_name = c.name;
        params.subtitles = c.subtitles;

        const auto outcome = compose(params);
        ASSERT_EQ(outcome.value, result::success) << outcome.reason;
        EXPECT_EQ(outcome.audio_file, std::filesystem::path("audioFiles") / c.audio);
        EXPECT_EQ(audio_files(), c.files);
        EXPECT_EQ(audio_file(c.audio), short_text_audio(params, params.text));
        if (*c.earlier) {
            EXPECT_EQ(audio_file(c.earlier), earlier);
        }
    }
}

// Another program saves a file under one of the names while the pieces are still coming: it is
// kept, and every file of the composition moves on to the next free variant.
TEST_F(ComposeTest, AFileThatAppearsDuringTheCompositionIsKept)
{
    service().add_fault(Step::synthesis_check, {FaultKind::delay, 0, 300ms, -1});
    const auto params = params_for(sentences(4));
    std::filesystem::create_directory("audioFiles");
    synthesis::ComposeResult outcome;
    std::thread job([&] { outcome = compose(params); });
    while (service().requests(Step::synthesis_check).empty())
        std::this_thread::sleep_for(5ms);
    const std::string foreign = "另一个程序的文件";
    test_support::write_file(std::filesystem::path("audioFiles") / (params.file_name + "3.wav"), foreign);
    job.join();

    ASSERT_EQ(outcome.value, result::success) << outcome.reason;
    EXPECT_EQ(audio_file(params.file_name + "3.wav"), foreign);
    auto expected = names_of_pieces("AUDIO_2026121_93015_2__", 4);
    expected.push_back(params.file_name + "3.wav");
    EXPECT_EQ(audio_files(), sorted(expected));
    EXPECT_EQ(outcome.audio_file, std::filesystem::path("audioFiles/AUDIO_2026121_93015_2__.wav"));
}

}  // namespace
