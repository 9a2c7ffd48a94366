// talvenir-speech VOICE WORDS_PER_MINUTE AMPLITUDE: speaks the UTF-8 text on standard input with
// espeak-ng and writes to standard output where its sentences are, then the speech: a line with
// the number of sentences, a line "START BEGIN_MS END_MS" for each (START: the byte of the text
// it starts at, from 0; BEGIN_MS, END_MS: when the audio says it), then the speech as
// 16 kHz mono 16-bit little-endian samples.
// On failure it writes why to standard error and exits with 1.
//
// The stand-in runs one of these for every text it speaks. espeak-ng keeps global state that
// carries from one utterance into the next; a fresh process says the same text the same way
// every time, and several can speak at once.
#include <espeak-ng/espeak_ng.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "resampler.h"

namespace {

using Samples = std::vector<std::int16_t>;

constexpr int output_rate = 16000;

// espeak-ng drops what comes after about 150 characters of one clause, so a run without
// punctuation gets a comma after this many code points.
constexpr std::size_t longest_clause = 40;

bool ends_clause(std::string_view code_point)
{
    static const std::set<std::string_view> marks{"，", "。", "！", "？", "；", "：", "、",
                                                  ",",  ".",  "!",  "?",  ";",  ":"};
    return marks.count(code_point) > 0;
}

std::size_t code_point_length(const std::string& text, std::size_t at)
{
    std::size_t length = 1;
    while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80)
        ++length;
    return length;
}

// The text as espeak-ng is given it, and the code points of the added breaks in it.
struct Clauses {
    std::string text;
    std::vector<std::size_t> breaks;
};

Clauses with_clause_breaks(const std::string& text)
{
    Clauses out;
    out.text.reserve(text.size() + text.size() / longest_clause * 3);
    std::size_t run = 0;
    std::size_t code_points = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view code_point(text.data() + at, code_point_length(text, at));
        at += code_point.size();
        out.text += code_point;
        ++code_points;
        if (ends_clause(code_point)) {
            run = 0;
        } else if (++run == longest_clause) {
            out.text += "，";
            out.breaks.push_back(code_points++);
            run = 0;
        }
    }
    return out;
}

struct SentenceTime {
    std::size_t start;  // code point of the spoken text, from 0; at the end a byte of the text as given
    int begin_ms;
    int end_ms;
};

struct Collected {
    Samples samples;
    std::vector<SentenceTime> sentences;
};

// A sentence ends where the last clause before the next sentence ends.
void note(const espeak_EVENT& event, std::vector<SentenceTime>& sentences)
{
    if (event.type == espeakEVENT_SENTENCE) {
        const auto start = static_cast<std::size_t>(std::max(event.text_position - 1, 0));
        sentences.push_back({start, event.audio_position, event.audio_position});
    } else if (event.type == espeakEVENT_END && !sentences.empty()) {
        sentences.back().end_ms = event.audio_position;
    }
}

// Every chunk of samples comes here with the events it holds; the last event of each list
// carries the buffer.
int collect(short* wave, int count, espeak_EVENT* events)
{
    espeak_EVENT* last = events;
    while (last->type != espeakEVENT_LIST_TERMINATED)
        ++last;
    auto* collected = static_cast<Collected*>(last->user_data);
    if (collected == nullptr)
        return 0;
    for (; events != last; ++events)
        note(*events, collected->sentences);
    if (wave != nullptr && count > 0)
        collected->samples.insert(collected->samples.end(), wave, wave + count);
    return 0;  // go on
}

// Starts as bytes of the text as given, without the breaks added for espeak-ng.
void in_given_text(std::vector<SentenceTime>& sentences, const std::vector<std::size_t>& breaks,
                   const std::string& text)
{
    std::size_t at = 0;
    std::size_t code_point = 0;
    for (SentenceTime& sentence : sentences) {
        const auto before = std::lower_bound(breaks.begin(), breaks.end(), sentence.start) - breaks.begin();
        const std::size_t start = sentence.start - static_cast<std::size_t>(before);
        for (; code_point < start && at < text.size(); ++code_point)
            at += code_point_length(text, at);
        sentence.start = at;
    }
}

std::string message_of(espeak_ng_STATUS status)
{
    char message[512];
    espeak_ng_GetStatusCodeMessage(status, message, sizeof message);
    return message;
}

struct Voice {
    std::string name;  // espeak-ng voice and variant, such as cmn+f4
    int words_per_minute;
    int amplitude;
};

// The samples at espeak-ng's own rate, that rate and the sentences; or the reason there are none.
struct Speech {
    Collected collected;
    int rate = 0;
    std::string problem;
};

Speech spoken(const std::string& text, const Voice& voice)
{
    espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    espeak_ng_ClearErrorContext(&context);
    if (status == ENS_OK)
        status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
    if (status == ENS_OK)
        status = espeak_ng_SetVoiceByName(voice.name.c_str());
    if (status == ENS_OK)
        status = espeak_ng_SetParameter(espeakRATE, voice.words_per_minute, 0);
    if (status == ENS_OK)
        status = espeak_ng_SetParameter(espeakVOLUME, voice.amplitude, 0);
    Speech speech;
    if (status == ENS_OK) {
        espeak_SetSynthCallback(collect);
        const Clauses clauses = with_clause_breaks(text);
        status = espeak_ng_Synthesize(clauses.text.c_str(), clauses.text.size() + 1, 0, POS_CHARACTER, 0,
                                      espeakCHARS_UTF8, nullptr, &speech.collected);
        in_given_text(speech.collected.sentences, clauses.breaks, text);
    }
    if (status == ENS_OK)
        status = espeak_ng_Synchronize();
    if (status != ENS_OK)
        return {{}, 0, message_of(status)};
    speech.rate = espeak_ng_GetSampleRate();
    return speech;
}

std::optional<int> number(const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < 0 || value > 1000)
        return std::nullopt;
    return static_cast<int>(value);
}

bool write_speech(const std::vector<SentenceTime>& sentences, const Samples& samples)
{
    std::string times = std::to_string(sentences.size()) + "\n";
    for (const SentenceTime& s : sentences)
        times += std::to_string(s.start) + " " + std::to_string(s.begin_ms) + " " + std::to_string(s.end_ms) + "\n";
    if (std::fwrite(times.data(), 1, times.size(), stdout) != times.size())
        return false;
    std::string bytes(samples.size() * 2, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto bits = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<char>(bits & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(bits >> 8);
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto words_per_minute = argc == 4 ? number(argv[2]) : std::nullopt;
    const auto amplitude = argc == 4 ? number(argv[3]) : std::nullopt;
    if (!words_per_minute || !amplitude) {
        std::cerr << "usage: " << argv[0] << " VOICE WORDS_PER_MINUTE AMPLITUDE < text\n";
        return 2;
    }
    const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    const Speech speech = spoken(text, {argv[1], *words_per_minute, *amplitude});
    if (!speech.problem.empty()) {
        std::cerr << "espeak-ng: " << speech.problem << "\n";
        return 1;
    }
    if (!write_speech(speech.collected.sentences,
                      standin::resample(speech.collected.samples, speech.rate, output_rate))) {
        std::cerr << "cannot write the samples\n";
        return 1;
    }
    return 0;
}
