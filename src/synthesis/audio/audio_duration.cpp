#include "audio_duration.h"

#include <sndfile.h>

#include <memory>
#include <system_error>

#include "mp3_decoder.h"

namespace synthesis {
namespace {

using std::chrono::microseconds;

constexpr std::int64_t pcm_bytes_per_second = 16000 * 2;

microseconds samples_to_time(std::int64_t samples, std::int64_t rate)
{
    return microseconds(samples * 1000000 / rate);
}

std::optional<microseconds> pcm_duration(const std::filesystem::path& file)
{
    std::error_code error;
    const auto bytes = std::filesystem::file_size(file, error);
    if (error)
        return std::nullopt;
    return samples_to_time(static_cast<std::int64_t>(bytes / 2), pcm_bytes_per_second / 2);
}

std::optional<microseconds> wav_duration(const std::filesystem::path& file)
{
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> sound(sf_open(file.c_str(), SFM_READ, &info), sf_close);
    if (!sound || info.samplerate <= 0 || (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV)
        return std::nullopt;
    return samples_to_time(info.frames, info.samplerate);
}

// The frames' count times their samples, as the frames of joined pieces follow one another.
// No resync: what is not a stream of frames from its start to its end is not mp3.
std::optional<microseconds> mp3_duration(const std::filesystem::path& file)
{
    const Mp3Decoder decoder =
        Mp3Decoder::open(file, {.added_flags = MPG123_QUIET | MPG123_NO_RESYNC, .resync_limit = 0});
    if (!decoder)
        return std::nullopt;
    std::int64_t frames = 0;
    int status = MPG123_OK;
    while ((status = mpg123_framebyframe_next(decoder.get())) == MPG123_OK || status == MPG123_NEW_FORMAT)
        ++frames;
    mpg123_frameinfo info{};
    const bool whole = status == MPG123_DONE && frames > 0 && mpg123_info(decoder.get(), &info) == MPG123_OK;
    const int samples_per_frame = mpg123_spf(decoder.get());
    if (!whole || info.rate <= 0 || samples_per_frame <= 0)
        return std::nullopt;
    return samples_to_time(frames * samples_per_frame, info.rate);
}

}  // namespace

std::optional<microseconds> audio_duration(const std::filesystem::path& file, std::string_view format)
{
    if (format == "pcm")
        return pcm_duration(file);
    if (format == "wav")
        return wav_duration(file);
    if (format == "mp3")
        return mp3_duration(file);
    return std::nullopt;
}

}  // namespace synthesis
