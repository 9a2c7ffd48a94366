// The pending file gathers small writes into large ones: whatever the sizes and their order, the
// placed file holds exactly the bytes given, a move takes the gathered bytes along, and a write
// that fails is never lost on the way to place().
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "safe_file.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using synthesis::PendingFile;
using synthesis::Placement;

constexpr std::size_t kib = 1024;

// Writes of these sizes, each of its own repeated letter so that order and loss both show.
std::string bytes_of(const std::vector<std::size_t>& sizes)
{
    std::string bytes;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        bytes.append(sizes[i], static_cast<char>('a' + i % 26));
    return bytes;
}

PendingFile pending_beside(const fs::path& target)
{
    std::error_code error;
    std::optional<PendingFile> file = PendingFile::create_beside(target, 0600, error);
    if (!file)
        throw std::runtime_error("no temporary: " + error.message());
    return std::move(*file);
}

struct WriteSizes {
    const char* name;
    std::vector<std::size_t> sizes;
};

void PrintTo(const WriteSizes& sizes, std::ostream* out)
{
    *out << sizes.name;
}

class GatheredWrites : public testing::TestWithParam<WriteSizes> {};

TEST_P(GatheredWrites, PlaceExactlyTheBytesGivenInTheirOrder)
{
    const test_support::ScratchDir dir;
    const fs::path target = dir.path() / "audio.wav";
    PendingFile file = pending_beside(target);
    std::size_t offset = 0;
    const std::string expected = bytes_of(GetParam().sizes);
    for (const std::size_t size : GetParam().sizes) {
        ASSERT_FALSE(file.write(std::string_view(expected).substr(offset, size)));
        offset += size;
    }
    ASSERT_FALSE(file.place(target, Placement::keep_existing));
    EXPECT_EQ(test_support::read_file(target), expected);
}

INSTANTIATE_TEST_SUITE_P(
    SafeFile, GatheredWrites,
    testing::Values(WriteSizes{"nothing", {}}, WriteSizes{"one_small_write", {100}},
                    WriteSizes{"small_writes_past_the_block", {16 * kib, 100 * kib, 100 * kib, 100 * kib, 3}},
                    WriteSizes{"exactly_one_block", {256 * kib}},
                    WriteSizes{"one_byte_short_then_two", {256 * kib - 1, 2}},
                    WriteSizes{"small_then_larger_than_a_block_then_small", {10, 600 * kib, 10}},
                    WriteSizes{"single_bytes_across_the_block", std::vector<std::size_t>(256 * kib + 5, 1)}),
    [](const testing::TestParamInfo<WriteSizes>& info) { return std::string(info.param.name); });

TEST(SafeFile, AMoveTakesTheGatheredBytesAlong)
{
    const test_support::ScratchDir dir;
    const fs::path target = dir.path() / "piece.mp3";
    std::optional<PendingFile> first(pending_beside(target));
    ASSERT_FALSE(first->write("gathered, "));
    PendingFile moved(std::move(*first));
    first.reset();
    ASSERT_FALSE(moved.write("then more"));
    ASSERT_FALSE(moved.place(target, Placement::keep_existing));
    EXPECT_EQ(test_support::read_file(target), "gathered, then more");
}

// A file size limit stands for a full disk: the write that meets it fails with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, previous_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previous_signal_)(int) = SIG_DFL;
};

TEST(SafeFile, AFailedWriteIsReportedAndNothingIsPlaced)
{
    const test_support::ScratchDir dir;
    for (const std::size_t written : {10 * kib, 300 * kib, 2000 * kib}) {
        SCOPED_TRACE(written);
        const fs::path target = dir.path() / ("audio-" + std::to_string(written) + ".wav");
        std::error_code failure;
        {
            const FileSizeLimit limit(4 * kib);
            PendingFile file = pending_beside(target);
            const std::string bytes(written, 'x');
            for (std::size_t offset = 0; offset < bytes.size() && !failure; offset += kib)
                failure = file.write(std::string_view(bytes).substr(offset, kib));
            if (!failure)
                failure = file.place(target, Placement::keep_existing);
        }
        EXPECT_EQ(failure, std::errc::file_too_large);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(test_support::file_names(dir.path()).size(), 0u) << "the temporary is gone too";
    }
}

}  // namespace
