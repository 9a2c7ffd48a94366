// talvenir-speech VOICE WORDS_PER_MINUTE AMPLITUDE PITCH SAMPLE_RATE: speaks with espeak-ng what
// standard input describes, a run of parts, each either "T BYTES\n" and that many bytes of UTF-8
// text, or "P MS\n", a pause of MS milliseconds of silence. Writes to standard output where its
// sentences are, then the speech: a line with the number of sentences, a line "START BEGIN_MS END_MS"
// for each (START: the byte of the parts' texts, joined, that it starts at, from 0; BEGIN_MS, END_MS:
// when the audio says it), then the speech as SAMPLE_RATE mono 16-bit little-endian samples.
// On failure it writes why to standard error and exits with 1.
//
// The stand-in runs one of these for every text it speaks. espeak-ng keeps global state that
// carries from one utterance into the next; a fresh process says the same text the same way
// every time, and several can speak at once.
#include <espeak-ng/espeak_ng.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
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
    int pitch;  // espeak-ng's 0 to 100, 50 being the voice's own
};

// A part of what is said: a text, or a pause without one.
struct Part {
    std::string text;  // empty for a pause
    long pause_ms = 0;
};

// The samples at espeak-ng's own rate, that rate and the sentences; or the reason there are none.
struct Speech {
    Collected collected;
    int rate = 0;
    std::string problem;
};

espeak_ng_STATUS started(const Voice& voice)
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
    if (status == ENS_OK)
        status = espeak_ng_SetParameter(espeakPITCH, voice.pitch, 0);
    return status;
}

// Adds the speech of `text` to `speech`; its sentences' starts count from `text_start`, a byte
// of the parts' texts joined, and their times from the samples before it. espeak-ng counts the
// events' text and audio positions of each utterance from its own start.
espeak_ng_STATUS add_said(const std::string& text, std::size_t text_start, Speech& speech)
{
    Collected said;
    const Clauses clauses = with_clause_breaks(text);
    espeak_ng_STATUS status = espeak_ng_Synthesize(clauses.text.c_str(), clauses.text.size() + 1, 0, POS_CHARACTER, 0,
                                                   espeakCHARS_UTF8, nullptr, &said);
    if (status == ENS_OK)
        status = espeak_ng_Synchronize();
    if (status != ENS_OK)
        return status;
    in_given_text(said.sentences, clauses.breaks, text);
    Samples& samples = speech.collected.samples;
    const auto offset_ms = static_cast<int>(samples.size() * 1000 / static_cast<std::size_t>(speech.rate));
    for (const SentenceTime& s : said.sentences)
        speech.collected.sentences.push_back({text_start + s.start, offset_ms + s.begin_ms, offset_ms + s.end_ms});
    samples.insert(samples.end(), said.samples.begin(), said.samples.end());
    return ENS_OK;
}

Speech spoken(const std::vector<Part>& parts, const Voice& voice)
{
    espeak_ng_STATUS status = started(voice);
    if (status != ENS_OK)
        return {{}, 0, message_of(status)};
    Speech speech;
    speech.rate = espeak_ng_GetSampleRate();
    espeak_SetSynthCallback(collect);
    std::size_t text_start = 0;
    for (const Part& part : parts) {
        if (part.text.empty()) {
            Samples& samples = speech.collected.samples;
            samples.resize(samples.size() + static_cast<std::size_t>(part.pause_ms) * speech.rate / 1000, 0);
            continue;
        }
        status = add_said(part.text, text_start, speech);
        if (status != ENS_OK)
            return {{}, 0, message_of(status)};
        text_start += part.text.size();
    }
    return speech;
}

// A whole decimal number from 0 to `highest`, or nothing.
std::optional<long> number(std::string_view text, long highest)
{
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 || value > highest)
        return std::nullopt;
    return value;
}

// The parts standard input describes, or nothing when it is malformed.
std::optional<std::vector<Part>> parts_of(std::string_view input)
{
    constexpr long longest_pause_ms = 3600L * 1000;
    std::vector<Part> parts;
    while (!input.empty()) {
        const std::size_t line_end = input.find('\n');
        if (line_end == std::string_view::npos || line_end < 2 || input[1] != ' ')
            return std::nullopt;
        const char kind = input[0];
        const std::string_view value = input.substr(2, line_end - 2);
        input.remove_prefix(line_end + 1);
        if (kind == 'P') {
            const auto pause_ms = number(value, longest_pause_ms);
            if (!pause_ms)
                return std::nullopt;
            parts.push_back({{}, *pause_ms});
        } else if (kind == 'T') {
            const auto bytes = number(value, static_cast<long>(input.size()));
            if (!bytes || *bytes == 0)
                return std::nullopt;
            parts.push_back({std::string(input.substr(0, static_cast<std::size_t>(*bytes))), 0});
            input.remove_prefix(static_cast<std::size_t>(*bytes));
        } else {
            return std::nullopt;
        }
    }
    return parts;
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
    const auto argument = [&](int index, long highest) {
        return argc == 6 ? number(argv[index], highest) : std::nullopt;
    };
    const auto words_per_minute = argument(2, 1000);
    const auto amplitude = argument(3, 1000);
    const auto pitch = argument(4, 100);
    const auto sample_rate = argument(5, 192000);
    if (!words_per_minute || !amplitude || !pitch || !sample_rate || *sample_rate == 0) {
        std::cerr << "usage: " << argv[0] << " VOICE WORDS_PER_MINUTE AMPLITUDE PITCH SAMPLE_RATE < parts\n";
        return 2;
    }
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    const auto parts = parts_of(input);
    if (!parts) {
        std::cerr << "the parts on standard input are malformed\n";
        return 2;
    }
    const Voice voice{argv[1], static_cast<int>(*words_per_minute), static_cast<int>(*amplitude),
                      static_cast<int>(*pitch)};
    const Speech speech = spoken(*parts, voice);
    if (!speech.problem.empty()) {
        std::cerr << "espeak-ng: " << speech.problem << "\n";
        return 1;
    }
    const auto samples = standin::resample(speech.collected.samples, speech.rate, static_cast<int>(*sample_rate));
    if (!write_speech(speech.collected.sentences, samples)) {
        std::cerr << "cannot write the samples\n";
        return 1;
    }
    return 0;
}
