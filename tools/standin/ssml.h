// A synthesis request's text read as the service reads it: plain text, or SSML in <speak>
// elements, whose tags are not spoken. <break> is a pause, <phoneme alphabet="py"> is said as its
// pinyin, <sub> as its alias; <s>, <w>, <say-as>, <soundEvent> and, on *_emo voices only, <emotion>
// are taken as they come. Then a short-text request's text is cut after its first 300 characters.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "speech_engine.h"

namespace standin {

// A stretch of the text: something written and what is said of it, or a pause.
struct ReadPart {
    std::string written;  // the text as the document has it; empty for a pause
    std::string spoken;   // the written text itself, or a reading in its place
    std::chrono::milliseconds pause{0};
};

struct ReadText {
    std::vector<ReadPart> parts;
    // Attributes of <speak> the stand-in does not follow (voice, rate, sampleRate, ...), as "<speak rate>".
    std::vector<std::string> unheeded;
};

enum class SpeakElements {
    one,   // short text: plain, or a single <speak> element
    many,  // long text: plain text and <speak> elements, mixed
};

// The text read, or why it is no SSML the service takes.
tl::expected<ReadText, std::string> read_text(std::string_view text, SpeakElements elements, bool emotions_allowed);

// The parts of the first `limit` characters of what is written, every code point counting and no
// tag, and how many characters there were beyond them. A reading cut in the middle says no more than
// its written characters that are kept.
struct Cut {
    std::vector<ReadPart> kept;
    std::size_t lost = 0;
};
Cut cut_after(std::vector<ReadPart> parts, std::size_t limit);

// What is said, with each pause written as "[500ms]".
std::string spoken_text(const std::vector<ReadPart>& parts);

std::vector<SpeechPart> speech_parts(const std::vector<ReadPart>& parts);

}  // namespace standin
