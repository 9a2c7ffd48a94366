#include "audio_codec.h"

#include <lame.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace standin {
namespace {

constexpr int mp3_kilobits_per_second = 32;  // plenty for speech, and a bit rate of every MPEG version
constexpr int mp3_quality = 7;               // LAME's scale, 0 best to 9 fastest: speech needs no more

void append_le(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Host-order samples for LAME.
std::vector<short> samples_of(std::string_view pcm)
{
    std::vector<short> samples(pcm.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<short>(static_cast<unsigned char>(pcm[2 * i]) |
                                        static_cast<unsigned char>(pcm[2 * i + 1]) << 8);
    return samples;
}

struct LameClose {
    void operator()(lame_global_flags* flags) const { lame_close(flags); }
};
using Mp3Encoder = std::unique_ptr<lame_global_flags, LameClose>;

// An encoder for mono at `sample_rate` and a constant bit rate, or none.
Mp3Encoder mp3_encoder(int sample_rate)
{
    // Setting up builds tables that all encoders share, without a lock of LAME's own.
    static std::mutex setup_mutex;
    std::lock_guard lock(setup_mutex);
    Mp3Encoder lame(lame_init());
    if (!lame)
        return nullptr;
    lame_set_num_channels(lame.get(), 1);
    lame_set_mode(lame.get(), MONO);
    lame_set_in_samplerate(lame.get(), sample_rate);
    lame_set_out_samplerate(lame.get(), sample_rate);
    lame_set_brate(lame.get(), mp3_kilobits_per_second);
    lame_set_quality(lame.get(), mp3_quality);
    // No Xing frame: it would need the finished stream's size written back into its start.
    lame_set_bWriteVbrTag(lame.get(), 0);
    if (lame_init_params(lame.get()) < 0)
        return nullptr;
    return lame;
}

}  // namespace

std::string wav_file(std::string_view pcm, int sample_rate)
{
    const auto data_size = static_cast<std::uint32_t>(pcm.size());
    std::string file = "RIFF";
    file.reserve(44 + pcm.size());
    append_le(file, 36 + data_size, 4);
    file += "WAVEfmt ";
    append_le(file, 16, 4);  // fmt chunk size
    append_le(file, 1, 2);   // PCM
    append_le(file, 1, 2);   // mono
    append_le(file, static_cast<std::uint32_t>(sample_rate), 4);
    append_le(file, static_cast<std::uint32_t>(sample_rate) * 2, 4);  // byte rate
    append_le(file, 2, 2);                                            // block align
    append_le(file, 16, 2);                                           // bits per sample
    file += "data";
    append_le(file, data_size, 4);
    file += pcm;
    return file;
}

std::optional<std::string> mp3_file(std::string_view pcm, int sample_rate)
{
    std::vector<short> samples = samples_of(pcm);
    // LAME counts samples and bytes in ints.
    if (samples.size() > INT32_MAX / 2)
        return std::nullopt;
    const auto lame = mp3_encoder(sample_rate);
    if (!lame)
        return std::nullopt;
    // LAME's own bound for the worst case: 1.25 times the samples, plus 7200 bytes.
    std::string stream(samples.size() + samples.size() / 4 + 7200, '\0');
    auto* out = reinterpret_cast<unsigned char*>(stream.data());
    const int encoded = lame_encode_buffer(lame.get(), samples.data(), samples.data(), static_cast<int>(samples.size()),
                                           out, static_cast<int>(stream.size()));
    if (encoded < 0)
        return std::nullopt;
    const int flushed = lame_encode_flush(lame.get(), out + encoded, static_cast<int>(stream.size()) - encoded);
    if (flushed < 0)
        return std::nullopt;
    stream.resize(static_cast<std::size_t>(encoded) + flushed);
    return stream;
}

}  // namespace standin
