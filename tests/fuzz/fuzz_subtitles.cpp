// Whatever sentence times the long-text service sends, checking them never crashes, keeps only
// times that go forward within the audio, and the SRT of what is kept reads as one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "subtitles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::chrono::milliseconds audio_end((data[0] << 8 | data[1]) * 100);
    const auto sentences = nlohmann::json::parse(reinterpret_cast<const char*>(data + 2),
                                                 reinterpret_cast<const char*>(data + size), nullptr, false);
    const synthesis::CheckedSentences checked = synthesis::check_sentence_times(sentences, audio_end);
    std::chrono::milliseconds last{0};
    for (const synthesis::TimedSentence& sentence : checked.sound) {
        if (sentence.begin < last || sentence.end < sentence.begin || sentence.end > audio_end)
            __builtin_trap();
        last = sentence.end;
    }
    const std::string srt = synthesis::srt_text(checked.sound);
    if (!srt.empty() && (!srt.starts_with("1\n") || !srt.ends_with("\n") || srt.ends_with("\n\n")))
        __builtin_trap();
    if (srt.find("\n\n\n") != std::string::npos)
        __builtin_trap();
    return 0;
}
