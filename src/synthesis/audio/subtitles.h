// Subtitles of a composition: sentences with their times in the audio, written as an SRT file
// beside it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace synthesis {

// A stretch of text and when the audio says it, counted from the start of the audio.
struct TimedSentence {
    std::string text;
    std::chrono::milliseconds begin{0};
    std::chrono::milliseconds end{0};
    bool operator==(const TimedSentence&) const = default;
};

// "HH:MM:SS,mmm"; the hours take more digits past 99.
std::string srt_time(std::chrono::milliseconds time);

// The SRT text of `sentences` in their order, cues numbered from 1 and a blank line between
// cues. A cue's text is its sentence's without CR, LF and TAB and trimmed of white space,
// wrapped at about 20 Chinese characters (40 columns, a Latin letter taking one) into at most
// two lines; a longer sentence becomes consecutive cues that share its time in proportion to
// their code points. A sentence with nothing to show gives no cue.
std::string srt_text(const std::vector<TimedSentence>& sentences);

// `texts` one after another from `begin` to `end`, each taking time in proportion to its code points.
std::vector<TimedSentence> share_time(const std::vector<std::string>& texts, std::chrono::milliseconds begin,
                                      std::chrono::milliseconds end);

// The sentences of the long-text service's `sentences` list whose times can be trusted, and
// how many were left out: those without a text, with a time missing, not a number of
// milliseconds, negative, before the end of the sentence kept before it, ending before they
// begin, or past `audio_end`.
struct CheckedSentences {
    std::vector<TimedSentence> sound;
    std::size_t left_out = 0;
};
CheckedSentences check_sentence_times(const nlohmann::json& sentences, std::chrono::milliseconds audio_end);

}  // namespace synthesis
