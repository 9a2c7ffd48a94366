#include "subtitles.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "lengths.h"
#include "sentence_cutter.h"

namespace synthesis {
namespace {

using std::chrono::milliseconds;

constexpr std::size_t line_columns = 40;  // about 20 Chinese characters
constexpr std::size_t lines_per_cue = 2;

// East Asian wide and full-width characters take two columns: Hangul, the CJK blocks with
// their punctuation, compatibility forms, full-width forms and the supplementary ideographs.
std::size_t columns_of(char32_t c)
{
    static constexpr std::array<std::pair<char32_t, char32_t>, 8> wide{{{0x1100, 0x115f},
                                                                        {0x2e80, 0xa4cf},
                                                                        {0xac00, 0xd7a3},
                                                                        {0xf900, 0xfaff},
                                                                        {0xfe30, 0xfe4f},
                                                                        {0xff00, 0xff60},
                                                                        {0xffe0, 0xffe6},
                                                                        {0x20000, 0x3fffd}}};
    for (const auto& [low, high] : wide)
        if (c >= low && c <= high)
            return 2;
    return 1;
}

bool is_white_space(std::string_view code_point)
{
    return !not_empty(code_point);
}

bool is_word_character(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Marks that close what comes before them; a line does not start with one.
bool is_closing_mark(char32_t c)
{
    static constexpr std::u32string_view marks = U"，。！？；：、）」』》〉】,.!?;:)";
    return marks.find(c) != std::u32string_view::npos;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t bytes = code_point_at(text, 0).bytes;
        if (!is_white_space(text.substr(0, bytes)))
            break;
        text.remove_prefix(bytes);
    }
    while (!text.empty()) {
        std::size_t last = text.size() - 1;
        while (last > 0 && !starts_code_point(text[last]))
            --last;
        if (!is_white_space(text.substr(last)))
            break;
        text.remove_suffix(text.size() - last);
    }
    return text;
}

std::string without_line_breaks(const std::string& text)
{
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text)
        if (c != '\r' && c != '\n' && c != '\t')
            kept += c;
    return kept;
}

std::size_t columns_of(std::string_view text)
{
    std::size_t columns = 0;
    for_each_code_point(text, [&columns](const CodePoint c) { columns += columns_of(c.value); });
    return columns;
}

// Greedy lines of at most line_columns, broken where a line may break: not inside a run of
// Latin letters and digits and not before a closing mark, unless a line holds no such place.
// White space may hang past the end; it is trimmed off.
std::vector<std::string> wrapped_lines(std::string_view text)
{
    std::vector<std::string> lines;
    auto add_line = [&lines](std::string_view line) {
        if (const std::string_view kept = trimmed(line); !kept.empty())
            lines.emplace_back(kept);
    };
    std::size_t line_start = 0;
    std::size_t last_break = 0;  // where the line may break last; not past line_start: nowhere yet
    std::size_t columns = 0;
    char32_t previous = 0;
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = code_point_at(text, at);
        const std::size_t width = columns_of(c.value);
        if (at > line_start && !(is_word_character(previous) && is_word_character(c.value)) &&
            !is_closing_mark(c.value))
            last_break = at;
        if (columns + width > line_columns && at > line_start && !is_white_space(text.substr(at, c.bytes))) {
            const std::size_t cut = last_break > line_start ? last_break : at;  // no place to break: where it overflows
            add_line(text.substr(line_start, cut - line_start));
            line_start = cut;
            columns = columns_of(text.substr(cut, at - cut));
        }
        columns += width;
        previous = c.value;
        at += c.bytes;
    }
    add_line(text.substr(line_start));
    return lines;
}

// `count` + 1 times from `begin` to `end`, each stretch between two taking time in proportion to
// its weight. Each is rounded from the exact share, so rounding never adds up along a long piece.
std::vector<milliseconds> boundaries(const std::vector<std::size_t>& weights, milliseconds begin, milliseconds end)
{
    std::size_t total = 0;
    for (const std::size_t weight : weights)
        total += weight;
    const std::int64_t span = (end - begin).count();
    std::vector<milliseconds> times{begin};
    std::size_t before = 0;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        before += weights[k];
        const auto [part, whole] = total == 0 ? std::pair{k + 1, weights.size()} : std::pair{before, total};
        const auto share = static_cast<std::int64_t>(part);
        const auto all = static_cast<std::int64_t>(whole);
        times.push_back(begin + milliseconds((span * share + all / 2) / all));
    }
    return times;
}

// The lines of one sentence in cues of at most lines_per_cue, timed in proportion.
std::vector<TimedSentence> cues_of(const TimedSentence& sentence)
{
    const std::vector<std::string> lines = wrapped_lines(without_line_breaks(sentence.text));
    std::vector<std::string> texts;
    std::vector<std::size_t> weights;
    for (std::size_t first = 0; first < lines.size(); first += lines_per_cue) {
        texts.push_back(lines[first]);
        weights.push_back(code_points(lines[first]));
        for (std::size_t k = first + 1; k < std::min(lines.size(), first + lines_per_cue); ++k) {
            texts.back() += "\n" + lines[k];
            weights.back() += code_points(lines[k]);
        }
    }
    const std::vector<milliseconds> times = boundaries(weights, sentence.begin, sentence.end);
    std::vector<TimedSentence> cues;
    for (std::size_t k = 0; k < texts.size(); ++k)
        cues.push_back({std::move(texts[k]), times[k], times[k + 1]});
    return cues;
}

std::optional<milliseconds> milliseconds_of(const nlohmann::json* value)
{
    std::int64_t count = -1;
    if (value && value->is_number_integer()) {
        count = value->get<std::int64_t>();
    } else if (value && value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
    }
    if (count < 0)
        return std::nullopt;
    return milliseconds(count);
}

const nlohmann::json* member(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::string srt_time(milliseconds time)
{
    const auto count = time.count();
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(count / 3600000),
                  static_cast<long long>(count / 60000 % 60), static_cast<long long>(count / 1000 % 60),
                  static_cast<long long>(count % 1000));
    return text;
}

std::vector<TimedSentence> share_time(const std::vector<std::string>& texts, milliseconds begin, milliseconds end)
{
    std::vector<std::size_t> weights;
    weights.reserve(texts.size());
    for (const std::string& text : texts)
        weights.push_back(code_points(text));
    const std::vector<milliseconds> times = boundaries(weights, begin, end);
    std::vector<TimedSentence> shared;
    for (std::size_t k = 0; k < texts.size(); ++k)
        shared.push_back({texts[k], times[k], times[k + 1]});
    return shared;
}

std::string srt_text(const std::vector<TimedSentence>& sentences)
{
    std::string srt;
    std::size_t number = 0;
    for (const TimedSentence& sentence : sentences) {
        for (const TimedSentence& cue : cues_of(sentence)) {
            if (number > 0)
                srt += "\n";
            srt += std::to_string(++number) + "\n" + srt_time(cue.begin) + " --> " + srt_time(cue.end) + "\n" +
                   cue.text + "\n";
        }
    }
    return srt;
}

CheckedSentences check_sentence_times(const nlohmann::json& sentences, milliseconds audio_end)
{
    CheckedSentences checked;
    if (!sentences.is_array())
        return checked;
    milliseconds last_end{0};
    for (const nlohmann::json& sentence : sentences) {
        const nlohmann::json* text = member(sentence, "text");
        const auto begin = milliseconds_of(member(sentence, "begin_time"));
        const auto end = milliseconds_of(member(sentence, "end_time"));
        if (!text || !text->is_string() || !begin || !end || *begin < last_end || *end < *begin || *end > audio_end) {
            ++checked.left_out;
            continue;
        }
        checked.sound.push_back({text->get<std::string>(), *begin, *end});
        last_end = *end;
    }
    return checked;
}

}  // namespace synthesis
