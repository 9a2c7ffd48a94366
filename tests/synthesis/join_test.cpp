// Joining a long text's pieces: real speech from the stand-in, decoded by sox on both sides.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_duration.h"
#include "audio_join.h"
#include "durations.h"
#include "service_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

const std::vector<std::string> sentences = {"春天来了，山上的花都开了。", "夏天的风从水面上吹过来。",
                                            "秋天的云很高，也很轻。"};

std::string speech(const std::string& text, const std::string& format)
{
    return standin::Service::audio_for(text, format);
}

// 16-bit mono samples of an audio file. sox decodes wav and pcm; mp3 goes to mpg123, since sox's
// mp3 reader drops the first granule of every file, so pieces decoded one by one would not add up.
std::vector<short> decoded(const fs::path& file, const std::string& format)
{
    const std::string input = format == "pcm" ? "-t raw -r 16000 -e signed -b 16 -c 1 " : "-t " + format + " ";
    const std::string quoted = "'" + file.string() + "'";
    const std::string command =
        format == "mp3" ? "mpg123 -q -m -s " + quoted : "sox -q " + input + quoted + " -t raw -e signed -b 16 -c 1 -";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<short> samples;
    short buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, sizeof(short), 4096, pipe)) > 0)
        samples.insert(samples.end(), buffer, buffer + got);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return samples;
}

class Join : public ::testing::Test {
protected:
    // The pieces of `format`, as the service speaks them, written to piece files in order.
    std::vector<fs::path> speech_pieces(const std::string& format)
    {
        std::vector<fs::path> pieces;
        for (const std::string& sentence : sentences)
            pieces.push_back(piece(speech(sentence, format), format));
        return pieces;
    }

    fs::path piece(const std::string& bytes, const std::string& format)
    {
        const fs::path path = dir.path() / ("piece" + std::to_string(next_piece++) + "." + format);
        write_file(path, bytes);
        return path;
    }

    // Joins into "joined.<format>"; the reason when it fails, with nothing left behind.
    std::optional<std::string> join(const std::vector<fs::path>& pieces, const std::string& format)
    {
        const fs::path target = joined_path(format);
        std::error_code error;
        std::optional<synthesis::PendingFile> file = synthesis::PendingFile::create_beside(target, 0644, error);
        if (!file)
            return "no temporary: " + error.message();
        std::optional<std::string> failure = synthesis::join_audio(pieces, format, *file);
        if (!failure && file->place(target, synthesis::Placement::keep_existing))
            return "not placed";
        return failure;
    }

    fs::path joined_path(const std::string& format) const { return dir.path() / ("joined." + format); }

    std::size_t files_in_dir() const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    }

    test_support::TempWorkDir dir;
    int next_piece = 0;
};

// wav and pcm join sample for sample, mp3 frame for frame. A decoder carries its filter state over
// from one frame to the next, so just after each seam of an mp3 the samples differ a little from
// what the piece decodes to on its own, from silence; the number of samples is exact.
class JoinFormat : public Join, public ::testing::WithParamInterface<const char*> {};

TEST_P(JoinFormat, TheJoinedFileDecodesToThePiecesInOrder)
{
    const std::string format = GetParam();
    const auto pieces = speech_pieces(format);
    ASSERT_EQ(join(pieces, format), std::nullopt);

    std::vector<short> expected;
    std::vector<std::size_t> seams;
    std::chrono::microseconds duration{0};
    for (const fs::path& piece : pieces) {
        const std::vector<short> samples = decoded(piece, format);
        seams.push_back(expected.size());
        expected.insert(expected.end(), samples.begin(), samples.end());
        duration += synthesis::audio_duration(piece, format).value();
    }
    const std::vector<short> joined = decoded(joined_path(format), format);
    ASSERT_EQ(joined.size(), expected.size());
    // Each piece's duration is rounded to a microsecond.
    const auto joined_duration = synthesis::audio_duration(joined_path(format), format).value();
    EXPECT_LE(std::chrono::abs(joined_duration - duration).count(), static_cast<long>(pieces.size()));

    // mp3, as measured here: at most 7 in the first frame after a seam, 1 (rounding) further on.
    const bool mp3 = format == std::string("mp3");
    constexpr std::size_t frame = 1152;  // samples of one MPEG-2 Layer III frame
    for (std::size_t i = 0; i < joined.size(); ++i) {
        const bool near_seam = std::any_of(seams.begin() + 1, seams.end(),
                                           [&](std::size_t seam) { return i >= seam && i < seam + frame; });
        const int allowed = !mp3 ? 0 : near_seam ? 16 : 1;
        ASSERT_LE(std::abs(joined[i] - expected[i]), allowed) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, JoinFormat, ::testing::Values("mp3", "wav", "pcm"));

std::string le32(std::uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// The stand-in's wav with its RIFF and data sizes replaced.
std::string with_sizes(std::string wav, std::uint32_t riff, std::uint32_t data)
{
    wav.replace(4, 4, le32(riff));
    wav.replace(40, 4, le32(data));
    return wav;
}

std::string with_sample_rate(std::string wav, std::uint32_t rate)
{
    wav.replace(24, 4, le32(rate));
    wav.replace(28, 4, le32(rate * 2));
    return wav;
}

// A chunk of tags after the samples, as sound editors leave it: its bytes are no audio.
std::string with_chunk_after_samples(std::string wav)
{
    const std::string chunk = "LIST" + le32(12) + "INFOISFT" + le32(0);
    wav += chunk;
    wav.replace(4, 4, le32(static_cast<std::uint32_t>(wav.size() - 8)));
    return wav;
}

TEST_F(Join, AChunkAfterAWavsSamplesStaysOutOfTheJoinedAudio)
{
    const std::vector<fs::path> pieces = {piece(with_chunk_after_samples(speech(sentences[0], "wav")), "wav"),
                                          piece(speech(sentences[1], "wav"), "wav")};
    ASSERT_EQ(join(pieces, "wav"), std::nullopt);
    std::vector<short> expected = decoded(pieces[0], "wav");
    const std::vector<short> second = decoded(pieces[1], "wav");
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(decoded(joined_path("wav"), "wav"), expected);
}

// An ID3v2 tag in front and an ID3v1 tag behind, as a tagging program leaves them.
std::string tagged(const std::string& mp3)
{
    std::string id3v2("ID3\x03\x00\x00\x00\x00\x00\x15", 10);
    id3v2 += std::string("TIT2\x00\x00\x00\x0b\x00\x00\x00", 11) + "SpokenText";
    std::string id3v1 = "TAG" + std::string(125, ' ');
    return id3v2 + mp3 + id3v1;
}

struct BadCase {
    const char* name;
    const char* format;
    std::string (*second_piece)(const std::string& speech);  // from the second sentence's speech
    const char* reason;                                      // empty: joined
};

class BadPieces : public Join, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadPieces, AreJoinedOrRefusedWithoutAPartialFile)
{
    const BadCase& c = GetParam();
    const std::vector<fs::path> pieces = {piece(speech(sentences[0], c.format), c.format),
                                          piece(c.second_piece(speech(sentences[1], c.format)), c.format)};
    const std::size_t before = files_in_dir();
    const auto failure = join(pieces, c.format);
    if (std::strlen(c.reason) == 0) {
        ASSERT_EQ(failure, std::nullopt);
        const std::string joined = read_file(joined_path(c.format));
        EXPECT_EQ(joined.find("ID3"), std::string::npos) << "no tag in the joined stream";
        EXPECT_EQ(joined.find("TAG"), std::string::npos);
        return;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find(c.reason), std::string::npos) << *failure;
    EXPECT_EQ(files_in_dir(), before) << "no joined file and no temporary";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadPieces,
    ::testing::Values(
        BadCase{"wav_of_another_rate", "wav", [](const std::string& s) { return with_sample_rate(s, 8000); },
                "第 1 段的采样格式与第 0 段不同"},
        BadCase{"truncated_wav_header", "wav", [](const std::string& s) { return s.substr(0, 30); },
                "第 1 段不是 wav 音频"},
        BadCase{"text_named_mp3", "mp3", [](const std::string&) { return std::string("这不是音频，只是一段文字。\n"); },
                "第 1 段不是 mp3 音频"},
        BadCase{"mp3_with_id3_tags", "mp3", [](const std::string& s) { return tagged(s); }, ""},
        BadCase{"streamed_wav_sizes", "wav", [](const std::string& s) { return with_sizes(s, 0xFFFFFFFF, 0xFFFFFFFF); },
                ""},
        BadCase{"wav_claiming_more_than_it_has", "wav",
                [](const std::string& s) { return with_sizes(s, 36 + 10 * s.size(), 10 * s.size()); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Pieces of varying bit rate, each with its encoder's info frame (LAME's, written by sox): the
// joined stream has one info frame, the fresh one, and plays as long as the pieces together.
TEST_F(Join, VariableBitRatePiecesGetOneFreshInfoFrame)
{
    std::vector<fs::path> pieces;
    for (const std::string& sentence : sentences) {
        const fs::path wav = piece(speech(sentence, "wav"), "wav");
        const fs::path mp3 = dir.path() / (wav.stem().string() + ".mp3");
        ASSERT_EQ(std::system(("sox -q '" + wav.string() + "' -C -4.2 '" + mp3.string() + "'").c_str()), 0);
        ASSERT_NE(read_file(mp3).find("Xing"), std::string::npos) << "sox writes LAME's info frame";
        pieces.push_back(mp3);
    }
    ASSERT_EQ(join(pieces, "mp3"), std::nullopt);
    const std::string joined = read_file(joined_path("mp3"));
    EXPECT_EQ(joined.find("Xing", 4), joined.rfind("Xing"));
    EXPECT_EQ(joined.find("Info"), std::string::npos);

    std::chrono::microseconds duration{0};
    for (const fs::path& piece : pieces)
        duration += synthesis::audio_duration(piece, "mp3").value();
    // Each piece's encoder delay and padding (at most two frames) stay in the joined stream.
    const auto two_frames = std::chrono::microseconds(2LL * 1152 * 1000000 / 16000);
    const auto joined_duration = synthesis::audio_duration(joined_path("mp3"), "mp3").value();
    EXPECT_LE(std::chrono::abs(joined_duration - duration), two_frames * static_cast<long>(pieces.size()));
}

// A header that claims more, or 0xFFFFFFFF, is read for what is really there.
TEST_F(Join, AWavSizeThatIsWrongCountsWhatIsThere)
{
    const std::string honest = speech(sentences[1], "wav");
    const auto reference = decoded(piece(honest, "wav"), "wav");
    for (const std::string& claimed :
         {with_sizes(honest, 0xFFFFFFFF, 0xFFFFFFFF), with_sizes(honest, 0xFFFFFF, 0xFFFFF0)}) {
        const fs::path joined = dir.path() / "one.wav";
        fs::remove(joined);
        std::error_code error;
        auto file = synthesis::PendingFile::create_beside(joined, 0644, error);
        ASSERT_EQ(synthesis::join_audio({piece(claimed, "wav")}, "wav", *file), std::nullopt);
        ASSERT_FALSE(file->place(joined, synthesis::Placement::keep_existing));
        const std::string bytes = read_file(joined);
        EXPECT_EQ(bytes.size(), honest.size());
        EXPECT_EQ(bytes.substr(40, 4), le32(static_cast<std::uint32_t>(honest.size() - 44)));
        EXPECT_EQ(decoded(joined, "wav"), reference);
    }
}

TEST(Durations, AreShownAsMinutesAndSeconds)
{
    using std::chrono::milliseconds;
    const struct {
        milliseconds duration;
        const char* shown;
    } cases[] = {{milliseconds(0), "00:00"},
                 {milliseconds(59'400), "00:59"},
                 {milliseconds(59'600), "01:00"},
                 {milliseconds(754'000), "12:34"},
                 {milliseconds(6'000'000), "100:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(synthesis::minutes_seconds(c.duration), c.shown) << c.duration.count();
}

}  // namespace
