#include "audio_check.h"

#include <string_view>

namespace synthesis {
namespace {

unsigned byte_at(std::string_view bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes[at]);
}

bool begins_as_wav(std::string_view head)
{
    return head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WAVE";
}

bool is_id3v2_tag(std::string_view head)
{
    return head.size() >= 5 && head.substr(0, 3) == "ID3" && byte_at(head, 3) != 0xFF && byte_at(head, 4) != 0xFF;
}

// Eleven sync bits, then no reserved version, layer, bit rate or sample rate.
bool is_mpeg_frame_header(std::string_view head)
{
    if (head.size() < 4 || byte_at(head, 0) != 0xFF || (byte_at(head, 1) & 0xE0) != 0xE0)
        return false;
    const unsigned version = (byte_at(head, 1) >> 3) & 0x3;
    const unsigned layer = (byte_at(head, 1) >> 1) & 0x3;
    const unsigned bit_rate = byte_at(head, 2) >> 4;
    const unsigned sample_rate = (byte_at(head, 2) >> 2) & 0x3;
    return version != 1 && layer != 0 && bit_rate != 0xF && sample_rate != 0x3;
}

bool begins_as(const std::string& format, std::string_view head)
{
    if (format == "wav")
        return begins_as_wav(head);
    if (format == "mp3")
        return is_id3v2_tag(head) || is_mpeg_frame_header(head);
    return true;
}

}  // namespace

std::string audio_problem(const std::string& format, const ReceivedBody& body)
{
    if (body.status != 200)
        return "服务返回状态码 " + std::to_string(body.status) + "，不是完整的音频";
    if (body.size == 0)
        return "服务返回的音频为空";
    if (is_text_type(body.content_type))
        return "服务返回的不是音频（" + media_type(body.content_type) + "）";
    if (!begins_as(format, body.head))
        return "服务返回的不是 " + format + " 音频";
    if (format == "pcm" && body.size % 2 != 0)
        return "服务返回的 pcm 音频长度为奇数";
    return {};
}

}  // namespace synthesis
