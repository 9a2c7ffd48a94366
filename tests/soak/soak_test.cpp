// Hundreds of compositions in one process: nothing may pile up (threads, open files, memory),
// and every composition must leave its files and records whole.
#include <gtest/gtest.h>

#include <malloc.h>

#include "compose_fixture.h"
#include "sentence_cutter.h"

namespace {

using namespace compose_testing;
using namespace std::chrono_literals;
using standin::FaultKind;
using standin::Step;
namespace result = synthesis::result;

std::size_t entries_in(const char* folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

// Bytes the program holds on its heap: unlike the resident size, this does not move with how
// the allocator's arenas happen to be fragmented or returned to the system.
std::size_t heap_in_use()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct Usage {
    std::size_t threads;
    std::size_t descriptors;
    std::size_t heap;
};

Usage usage_now()
{
    return {entries_in("/proc/self/task"), entries_in("/proc/self/fd"), heap_in_use()};
}

enum class Kind { short_text, chunked, long_text, refused_chunk };

struct Expectation {
    std::vector<std::string> files;  // name and content
    std::vector<std::string> contents;
    const char* result;
    std::string joined{};  // the whole file a chunked composition joins its pieces into
};

class Soak : public ComposeTest {
protected:
    synthesis::ClientConfig quick_config() const
    {
        auto config = live.config();
        config.chunk_wait = 1ms;
        config.poll_interval = 1ms;
        return config;
    }

    Expectation run(int index, Kind kind)
    {
        const std::string name = "AUDIO_soak_" + std::to_string(index) + "__";
        const std::string text =
            kind == Kind::short_text ? "第" + std::to_string(index) + "次。" : sentences(3, 150 + index % 7);
        auto params = params_for(text, kind == Kind::long_text ? "Aiying" : "Xiaoyun");
        params.file_name = name;
        if (kind == Kind::refused_chunk)
            service().add_fault(Step::synthesis_check, {FaultKind::status, 400});
        const auto outcome = synthesis::compose(params, quick_config());

        Expectation expected{{}, {}, kind == Kind::refused_chunk ? result::synthesis_fail : result::success};
        EXPECT_EQ(outcome.value, expected.result) << index << " " << outcome.reason;
        if (kind == Kind::long_text) {
            expected.files.push_back(name + ".wav");
            expected.contents.push_back(long_text_audio(params));
        } else if (kind == Kind::short_text) {
            expected.files.push_back(name + ".wav");  // a name given, not made from the time
            expected.contents.push_back(short_text_audio(params, text));
        } else {
            const auto chunks = synthesis::cut_text(text, synthesis::short_text_limit);
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                expected.files.push_back(name + std::to_string(i) + ".wav");
                expected.contents.push_back(short_text_audio(params, chunks[i]));
            }
            if (kind == Kind::chunked)
                expected.joined = name + ".wav";
        }
        return expected;
    }
};

TEST_F(Soak, ThreeHundredCompositionsLeaveNothingBehindButTheirFiles)
{
    service().set_running_polls(1);
    constexpr int warm_up = 150;  // long enough for the heap of both the client and the stand-in to settle
    constexpr int total = 300;
    const Kind kinds[] = {Kind::short_text, Kind::chunked, Kind::short_text, Kind::long_text, Kind::refused_chunk};

    std::size_t refused = 0;
    std::size_t saved = 0;
    std::size_t joined = 0;
    Usage baseline{};
    for (int i = 0; i < total; ++i) {
        service().clear_requests();  // the stand-in keeps every request it saw; only the client is measured
        if (i == warm_up)
            baseline = usage_now();
        const Kind kind = kinds[i % 5];
        const Expectation expected = run(i, kind);
        std::size_t present = 0;
        for (std::size_t f = 0; f < expected.files.size(); ++f) {
            const auto path = std::filesystem::path("audioFiles") / expected.files[f];
            if (!std::filesystem::exists(path))
                continue;
            EXPECT_EQ(test_support::read_file(path), expected.contents[f]) << expected.files[f];
            ++present;
        }
        // One chunk of a refused composition is missing; which one depends on which worker asked first.
        const std::size_t missing = kind == Kind::refused_chunk ? 1 : 0;
        EXPECT_EQ(present + missing, expected.files.size()) << "composition " << i;
        saved += present;
        refused += missing;
        if (!expected.joined.empty()) {
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::path("audioFiles") / expected.joined)) << i;
            ++joined;
        }
    }
    service().clear_requests();
    const Usage end = usage_now();

    EXPECT_EQ(end.threads, baseline.threads);
    EXPECT_LE(end.descriptors, baseline.descriptors + 2);
    const auto grown = static_cast<long long>(end.heap) - static_cast<long long>(baseline.heap);
    EXPECT_LT(grown, 2 << 20) << "bytes of heap grown after the warm-up";

    // Each composition that fell short leaves its job file to go on with.
    EXPECT_EQ(audio_files().size(), saved + joined + refused) << "no stray or temporary files";
    const std::string log = run_log_text();
    std::size_t completions = 0;
    for (auto at = log.find("下载完成!!!!!!!!!\n"); at != std::string::npos;
         at = log.find("下载完成!!!!!!!!!\n", at + 1))
        ++completions;
    EXPECT_EQ(completions, saved);
    EXPECT_GT(refused, 0u);
}

}  // namespace
