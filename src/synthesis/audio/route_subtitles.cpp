#include "route_subtitles.h"

#include "safe_file.h"
#include "subtitles.h"

namespace synthesis {

using std::chrono::milliseconds;

std::optional<std::string> write_srt(const std::filesystem::path& target, const std::vector<TimedSentence>& sentences)
{
    if (const std::error_code error = write_whole_file(target, srt_text(sentences), 0666, Placement::keep_existing))
        return "字幕文件 " + target.filename().string() + " 无法写入：" + error.message();
    return std::nullopt;
}

namespace {

SubtitleOutcome written(const std::filesystem::path& target, const std::vector<TimedSentence>& sentences,
                        std::size_t left_out)
{
    if (const std::optional<std::string> failure = write_srt(target, sentences))
        return {{}, left_out, *failure};
    return {target, left_out, {}};
}

}  // namespace

SubtitleOutcome subtitles_from_service(const std::optional<nlohmann::json>& sentences,
                                       std::optional<std::chrono::microseconds> duration,
                                       const std::filesystem::path& target)
{
    if (!sentences || !sentences->is_array())
        return {{}, 0, "服务未给出句子时间"};
    if (!duration)
        return {{}, 0, "无法读取音频时长"};
    // The end rounded up, so that a time the service rounded to the nearest millisecond fits.
    const CheckedSentences checked = check_sentence_times(*sentences, std::chrono::ceil<milliseconds>(*duration));
    return written(target, checked.sound, checked.left_out);
}

SubtitleOutcome subtitles_of_pieces(const std::vector<std::vector<std::string>>& sentences,
                                    const std::vector<std::optional<std::chrono::microseconds>>& durations,
                                    const std::filesystem::path& target)
{
    std::vector<TimedSentence> timed;
    std::chrono::microseconds start{0};
    for (std::size_t k = 0; k < durations.size() && k < sentences.size(); ++k) {
        const auto& duration = durations[k];
        if (!duration)
            return {{}, 0, "无法读取第 " + std::to_string(k) + " 段音频的时长"};
        // Rounded from the exact sum, so that no boundary drifts however many pieces come before it.
        const auto begin = std::chrono::round<milliseconds>(start);
        start += *duration;
        for (TimedSentence& sentence : share_time(sentences[k], begin, std::chrono::round<milliseconds>(start)))
            timed.push_back(std::move(sentence));
    }
    return written(target, timed, 0);
}

}  // namespace synthesis
