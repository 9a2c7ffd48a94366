#include "audio_join.h"

#include <sndfile.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <type_traits>

#include "mp3_decoder.h"

namespace synthesis {
namespace {

std::string piece_name(std::size_t index)
{
    return "第 " + std::to_string(index) + " 段";
}

// ---- mp3 ----

// The library finds the frames and steps over ID3 and APE tags and the encoder's info frame.
Mp3Decoder open_mp3(const std::filesystem::path& file)
{
    return Mp3Decoder::open(file, {});
}

// What every frame of the joined stream must share: the decoder is set up once for it.
struct Mp3Layout {
    int version = 0;
    int layer = 0;
    long rate = 0;
    bool mono = false;
    bool operator==(const Mp3Layout&) const = default;
};

// The info frame that leads a joined stream of varying bit rate: a silent Layer III frame shaped
// like the first audio frame, whose side information is followed by "Xing", the frame count and
// the byte count. Decoders take it as the stream's table and play none of it.
class InfoFrame {
public:
    InfoFrame() = default;  // no info frame: no room for one
    InfoFrame(unsigned long first_header, const mpg123_frameinfo2& first)
    {
        // No CRC, no padding: the frame's size then follows from the rate and the bit rate alone.
        header_ = (first_header | 0x00010000UL) & ~0x00000200UL;
        const bool mpeg1 = first.version == MPG123_1_0;
        const bool mono = first.mode == MPG123_M_MONO;
        size_ = static_cast<std::size_t>((mpeg1 ? 144000L : 72000L) * first.bitrate / first.rate);
        tag_offset_ = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    }

    std::size_t size() const { return size_; }
    bool fits() const { return size_ >= tag_offset_ + 16; }

    std::string bytes(std::size_t frames, std::size_t stream_bytes) const
    {
        std::string frame(size_, '\0');
        put_big_endian(frame, 0, header_);
        frame.replace(tag_offset_, 4, "Xing");
        put_big_endian(frame, tag_offset_ + 4, 0x3);  // the frame and byte counts follow
        put_big_endian(frame, tag_offset_ + 8, frames);
        put_big_endian(frame, tag_offset_ + 12, stream_bytes);
        return frame;
    }

private:
    static void put_big_endian(std::string& frame, std::size_t at, unsigned long value)
    {
        for (int byte = 0; byte < 4; ++byte)
            frame[at + static_cast<std::size_t>(byte)] = static_cast<char>((value >> (24 - 8 * byte)) & 0xFF);
    }

    unsigned long header_ = 0;
    std::size_t size_ = 0;
    std::size_t tag_offset_ = 0;
};

struct Mp3Frame {
    unsigned long header = 0;
    std::string_view body;
    mpg123_frameinfo2 info{};
};

// Calls `on_frame` with every audio frame of the pieces in order. The reason, when a piece is
// no mp3 or its frames are not laid out like the first piece's, or when `on_frame` gives one.
template <typename OnFrame>
std::optional<std::string> for_each_frame(const std::vector<std::filesystem::path>& pieces, OnFrame on_frame)
{
    std::optional<Mp3Layout> first;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const Mp3Decoder decoder = open_mp3(pieces[index]);
        if (!decoder)
            return piece_name(index) + "无法打开";
        bool any_frame = false;
        for (;;) {
            const int status = mpg123_framebyframe_next(decoder.get());
            if (status == MPG123_DONE)
                break;
            Mp3Frame frame;
            unsigned char* body = nullptr;
            std::size_t body_bytes = 0;
            if ((status != MPG123_OK && status != MPG123_NEW_FORMAT) ||
                mpg123_framedata(decoder.get(), &frame.header, &body, &body_bytes) != MPG123_OK ||
                mpg123_info(decoder.get(), &frame.info) != MPG123_OK)
                return piece_name(index) + "不是完整的 mp3 音频（" + mpg123_strerror(decoder.get()) + "）";
            frame.body = {reinterpret_cast<const char*>(body), body_bytes};
            const Mp3Layout layout{frame.info.version, frame.info.layer, frame.info.rate,
                                   frame.info.mode == MPG123_M_MONO};
            if (!first)
                first = layout;
            if (layout != *first)
                return piece_name(index) + "的音频格式与第 0 段不同";
            if (auto failure = on_frame(frame))
                return failure;
            any_frame = true;
        }
        if (!any_frame)
            return piece_name(index) + "不是 mp3 音频";
    }
    return std::nullopt;
}

// What the first pass over the pieces finds out.
struct Mp3Summary {
    std::size_t frames = 0;
    std::size_t bytes = 0;
    bool one_bit_rate = true;
    InfoFrame info;
};

std::string frame_header_bytes(unsigned long header)
{
    return {static_cast<char>(header >> 24), static_cast<char>(header >> 16), static_cast<char>(header >> 8),
            static_cast<char>(header)};
}

// Two passes: the first checks every piece and counts, so that nothing is written for pieces
// that cannot be joined and the info frame can go first. At one bit rate players take the
// duration from the size, so an info frame is written only for a stream of varying bit rate.
std::optional<std::string> join_mp3(const std::vector<std::filesystem::path>& pieces, PendingFile& joined)
{
    Mp3Summary summary;
    int first_bit_rate = 0;
    auto failure = for_each_frame(pieces, [&](const Mp3Frame& frame) -> std::optional<std::string> {
        if (summary.frames++ == 0) {
            first_bit_rate = frame.info.bitrate;
            if (frame.info.layer == 3)
                summary.info = InfoFrame(frame.header, frame.info);
        }
        summary.bytes += 4 + frame.body.size();
        summary.one_bit_rate = summary.one_bit_rate && frame.info.bitrate == first_bit_rate;
        return std::nullopt;
    });
    if (failure)
        return failure;

    const auto written = [](std::error_code error) -> std::optional<std::string> {
        if (error)
            return "写入失败：" + error.message();
        return std::nullopt;
    };
    if (!summary.one_bit_rate && summary.info.fits())
        if (auto failure =
                written(joined.write(summary.info.bytes(summary.frames, summary.info.size() + summary.bytes))))
            return failure;
    return for_each_frame(pieces, [&](const Mp3Frame& frame) -> std::optional<std::string> {
        if (auto failure = written(joined.write(frame_header_bytes(frame.header))))
            return failure;
        return written(joined.write(frame.body));
    });
}

// ---- wav ----

struct SndfileDeleter {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileDeleter>;

SndfileHandle open_wav(const std::filesystem::path& file, SF_INFO& info)
{
    info = {};
    SndfileHandle handle(sf_open(file.c_str(), SFM_READ, &info));
    if (handle && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV)
        handle.reset();
    return handle;
}

bool same_sample_format(const SF_INFO& a, const SF_INFO& b)
{
    return a.samplerate == b.samplerate && a.channels == b.channels && a.format == b.format;
}

// Integer samples pass through libsndfile's int path by shifts alone, and floating ones as they
// are, so no sample changes on the way.
template <typename Sample>
std::optional<std::string> copy_frames(SNDFILE* from, SNDFILE* to, int channels, std::size_t index)
{
    constexpr sf_count_t frames_at_once = 4096;
    std::vector<Sample> buffer(static_cast<std::size_t>(frames_at_once * channels));
    for (;;) {
        sf_count_t got = 0;
        if constexpr (std::is_same_v<Sample, int>)
            got = sf_readf_int(from, buffer.data(), frames_at_once);
        else
            got = sf_readf_double(from, buffer.data(), frames_at_once);
        if (got < 0 || sf_error(from) != SF_ERR_NO_ERROR)
            return piece_name(index) + "无法读取";
        sf_count_t put = 0;
        if constexpr (std::is_same_v<Sample, int>)
            put = sf_writef_int(to, buffer.data(), got);
        else
            put = sf_writef_double(to, buffer.data(), got);
        if (put != got)
            return std::string("写入失败：") + sf_strerror(to);
        if (got < frames_at_once)
            return std::nullopt;
    }
}

// Bytes of one sample in the uncompressed encodings, whose bytes can pass through as they are; 0 for others.
int uncompressed_sample_bytes(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

// Pieces of one uncompressed encoding are joined byte for byte: turning every sample into an int and
// back cost more CPU than all the rest of a composition in wav.
std::optional<std::string> copy_bytes(SNDFILE* from, SNDFILE* to, sf_count_t frame_bytes, std::size_t index)
{
    const sf_count_t bytes_at_once = frame_bytes * 65536;  // whole frames, as libsndfile asks
    std::vector<char> buffer(static_cast<std::size_t>(bytes_at_once));
    for (;;) {
        const sf_count_t got = sf_read_raw(from, buffer.data(), bytes_at_once);
        if (got < 0 || sf_error(from) != SF_ERR_NO_ERROR)
            return piece_name(index) + "无法读取";
        if (sf_write_raw(to, buffer.data(), got) != got)
            return std::string("写入失败：") + sf_strerror(to);
        if (got < bytes_at_once)
            return std::nullopt;
    }
}

std::optional<std::string> copy_samples(SNDFILE* from, SNDFILE* to, const SF_INFO& info, std::size_t index)
{
    if (const int sample_bytes = uncompressed_sample_bytes(info.format))
        return copy_bytes(from, to, static_cast<sf_count_t>(sample_bytes) * info.channels, index);
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE)
        return copy_frames<double>(from, to, info.channels, index);
    return copy_frames<int>(from, to, info.channels, index);
}

std::optional<std::string> join_wav(const std::vector<std::filesystem::path>& pieces, PendingFile& joined)
{
    SF_INFO first{};
    SndfileHandle out;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        SF_INFO info{};
        const SndfileHandle in = open_wav(pieces[index], info);
        if (!in)
            return piece_name(index) + "不是 wav 音频";
        if (index == 0) {
            first = info;
            out.reset(sf_open_fd(joined.descriptor(), SFM_WRITE, &first, SF_FALSE));
            if (!out)
                return std::string("无法写入合并文件：") + sf_strerror(nullptr);
        } else if (!same_sample_format(info, first)) {
            return piece_name(index) + "的采样格式与第 0 段不同";
        }
        if (auto failure = copy_samples(in.get(), out.get(), info, index))
            return failure;
    }
    // Closing writes the one header, with the sizes of what was written.
    if (out && sf_close(out.release()) != 0)
        return "无法写入合并文件";
    return std::nullopt;
}

// ---- pcm ----

std::optional<std::string> join_pcm(const std::vector<std::filesystem::path>& pieces, PendingFile& joined)
{
    std::vector<char> buffer(1 << 16);
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        std::ifstream in(pieces[index], std::ios::binary);
        if (!in)
            return piece_name(index) + "无法打开";
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            if (const std::error_code error = joined.write({buffer.data(), static_cast<std::size_t>(in.gcount())}))
                return "写入失败：" + error.message();
        }
        if (in.bad())
            return piece_name(index) + "无法读取";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> join_audio(const std::vector<std::filesystem::path>& pieces, const std::string& format,
                                      PendingFile& joined)
{
    if (format == "mp3")
        return join_mp3(pieces, joined);
    if (format == "wav")
        return join_wav(pieces, joined);
    if (format == "pcm")
        return join_pcm(pieces, joined);
    return "无法合并 " + format + " 格式的音频";
}

}  // namespace synthesis
