#include "ssml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

namespace standin {
namespace {

using Problem = tl::unexpected<std::string>;

// The service bounds a pause as well; the stand-in's bound is its own choice.
constexpr std::chrono::milliseconds longest_pause{10000};

// <break strength=...>, and a bare <break/> as "medium": lengths of the stand-in's choosing,
// from none to about a paragraph's pause.
constexpr std::pair<std::string_view, std::chrono::milliseconds> pause_strengths[] = {
    {"none", std::chrono::milliseconds(0)},     {"x-weak", std::chrono::milliseconds(100)},
    {"weak", std::chrono::milliseconds(250)},   {"medium", std::chrono::milliseconds(500)},
    {"strong", std::chrono::milliseconds(750)}, {"x-strong", std::chrono::milliseconds(1000)},
};

constexpr std::string_view say_as_kinds[] = {"cardinal",   "digits",      "telephone", "name", "address",  "id",
                                             "characters", "punctuation", "date",      "time", "currency", "measure"};

enum class Content {
    none,   // an empty element
    text,   // text only
    mixed,  // text and the other elements
};

struct ElementRule {
    std::string_view name;
    Content content;
    std::vector<std::string_view> attributes;
};

const ElementRule element_rules[] = {
    {"speak",
     Content::mixed,
     {"version", "xmlns", "xml:lang", "voice", "encodeType", "sampleRate", "rate", "pitch", "volume", "bgm",
      "backgroundMusicVolume", "effect", "effectValue"}},
    {"break", Content::none, {"time", "strength"}},
    {"s", Content::mixed, {}},
    {"w", Content::text, {}},
    {"sub", Content::text, {"alias"}},
    {"phoneme", Content::text, {"alphabet", "ph"}},
    {"say-as", Content::text, {"interpret-as", "format", "detail"}},
    {"emotion", Content::mixed, {"category", "intensity"}},
    {"soundEvent", Content::none, {"src"}},
};

// Attributes of <speak> that only say what the document is.
constexpr std::string_view speak_declarations[] = {"version", "xmlns", "xml:lang"};

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool all_blank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), is_blank);
}

std::size_t code_points(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first `count` code points of the text.
std::string_view first_code_points(std::string_view text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size(); ++at)
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count)
            break;
    return text.substr(0, at);
}

void append_utf8(std::string& out, std::uint32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | code_point >> 6);
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | code_point >> 12);
        out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code_point >> 18);
        out += static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// The character an entity's name between "&" and ";" stands for.
std::optional<std::uint32_t> entity(std::string_view name)
{
    static const std::pair<std::string_view, std::uint32_t> named[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity_name, character] : named)
        if (name == entity_name)
            return character;
    if (name.size() < 2 || name[0] != '#')
        return std::nullopt;
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value == 0 ||
        value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return value;
}

// Text of a document, its entities replaced by their characters; "<" may not stand in it.
tl::expected<std::string, std::string> decoded(std::string_view raw)
{
    std::string text;
    while (!raw.empty()) {
        const std::size_t special = raw.find_first_of("&<");
        text += raw.substr(0, special);
        if (special == std::string_view::npos)
            break;
        if (raw[special] == '<')
            return Problem("a \"<\" inside an attribute");
        const std::size_t end = raw.find(';', special);
        const auto character =
            end == std::string_view::npos ? std::nullopt : entity(raw.substr(special + 1, end - special - 1));
        if (!character)
            return Problem("an \"&\" that starts no entity");
        append_utf8(text, *character);
        raw.remove_prefix(end + 1);
    }
    return text;
}

// Where a <speak> or </speak> tag starts at or after `from`.
std::size_t find_speak_tag(std::string_view text, std::size_t from)
{
    for (std::size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1)) {
        std::string_view name = text.substr(at + 1);
        if (name.starts_with('/'))
            name.remove_prefix(1);
        if (name.starts_with("speak") && (name.size() == 5 || name[5] == '>' || name[5] == '/' || is_blank(name[5])))
            return at;
    }
    return std::string_view::npos;
}

bool is_name_start(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool is_name_char(char c)
{
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// "500ms" or "1s", "1.5s".
std::optional<std::chrono::milliseconds> pause_of_time(std::string_view time)
{
    const bool in_ms = time.ends_with("ms");
    if (!in_ms && !time.ends_with("s"))
        return std::nullopt;
    const std::string_view number = time.substr(0, time.size() - (in_ms ? 2 : 1));
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || error != std::errc() || end != number.data() + number.size() || value < 0 ||
        (in_ms && number.find('.') != std::string_view::npos))
        return std::nullopt;
    const std::chrono::milliseconds pause(std::llround(in_ms ? value : value * 1000));
    if (pause > longest_pause)
        return std::nullopt;
    return pause;
}

// A pinyin syllable with its tone: lowercase letters (ü, or v or u: for it), then a digit 0 to 5.
bool is_pinyin_syllable(std::string_view syllable)
{
    if (syllable.size() < 2 || syllable.back() < '0' || syllable.back() > '5')
        return false;
    std::string_view letters = syllable.substr(0, syllable.size() - 1);
    while (!letters.empty()) {
        if (letters.starts_with("ü")) {
            letters.remove_prefix(std::string_view("ü").size());
        } else if ((letters[0] >= 'a' && letters[0] <= 'z') || letters[0] == ':') {
            letters.remove_prefix(1);
        } else {
            return false;
        }
    }
    return true;
}

std::vector<std::string_view> words_of(std::string_view text)
{
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < text.size();) {
        while (at < text.size() && is_blank(text[at]))
            ++at;
        std::size_t end = at;
        while (end < text.size() && !is_blank(text[end]))
            ++end;
        if (end > at)
            words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

struct Tag {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    bool closing = false;      // </name>
    bool self_closed = false;  // <name/>

    const std::string* attribute(std::string_view attribute_name) const
    {
        const auto found = std::find_if(attributes.begin(), attributes.end(),
                                        [&](const auto& attribute) { return attribute.first == attribute_name; });
        return found == attributes.end() ? nullptr : &found->second;
    }
};

// Reads SSML elements off the front of a text, as the service reads them.
class Reader {
public:
    Reader(std::string_view text, bool emotions_allowed) : rest_(text), emotions_allowed_(emotions_allowed) {}

    std::string_view rest() const { return rest_; }

    // The <speak> element at the front, its parts added to `read`.
    tl::expected<void, std::string> speak(ReadText& read)
    {
        auto opening = tag();
        if (!opening)
            return Problem(opening.error());
        if (opening->closing || opening->name != "speak")
            return Problem("no <speak> where one starts");
        if (auto problem = attributes_problem(*opening))
            return Problem(*problem);
        for (const auto& [name, value] : opening->attributes)
            if (std::find(std::begin(speak_declarations), std::end(speak_declarations), name) ==
                std::end(speak_declarations))
                read.unheeded.push_back("<speak " + name + ">");
        if (opening->self_closed)
            return {};
        return mixed_content("speak", read.parts);
    }

private:
    static const ElementRule* rule_of(std::string_view name)
    {
        const auto found = std::find_if(std::begin(element_rules), std::end(element_rules),
                                        [name](const ElementRule& rule) { return rule.name == name; });
        return found == std::end(element_rules) ? nullptr : &*found;
    }

    static std::optional<std::string> attributes_problem(const Tag& tag)
    {
        const ElementRule* rule = rule_of(tag.name);
        if (rule == nullptr)
            return "an unknown tag <" + tag.name + ">";
        for (std::size_t i = 0; i < tag.attributes.size(); ++i) {
            const std::string& name = tag.attributes[i].first;
            if (std::find(rule->attributes.begin(), rule->attributes.end(), name) == rule->attributes.end())
                return "<" + tag.name + "> has no attribute " + name;
            for (std::size_t j = 0; j < i; ++j)
                if (tag.attributes[j].first == name)
                    return "<" + tag.name + "> has " + name + " twice";
        }
        return std::nullopt;
    }

    void skip_blanks()
    {
        while (!rest_.empty() && is_blank(rest_.front()))
            rest_.remove_prefix(1);
    }

    std::string name()
    {
        std::size_t length = 0;
        if (!rest_.empty() && is_name_start(rest_.front()))
            while (length < rest_.size() && is_name_char(rest_[length]))
                ++length;
        std::string read(rest_.substr(0, length));
        rest_.remove_prefix(length);
        return read;
    }

    // The tag at the front, which starts with "<".
    tl::expected<Tag, std::string> tag()
    {
        Tag read;
        rest_.remove_prefix(1);
        read.closing = rest_.starts_with('/');
        if (read.closing)
            rest_.remove_prefix(1);
        read.name = name();
        if (read.name.empty())
            return Problem("a \"<\" that starts no tag");
        for (;;) {
            const bool blank_before = !rest_.empty() && is_blank(rest_.front());
            skip_blanks();
            if (rest_.starts_with('>') || (!read.closing && rest_.starts_with("/>"))) {
                read.self_closed = rest_.starts_with('/');
                rest_.remove_prefix(read.self_closed ? 2 : 1);
                return read;
            }
            if (read.closing || !blank_before)
                return Problem("the tag <" + read.name + "> is malformed");
            auto attribute = this->attribute();
            if (!attribute)
                return Problem(attribute.error() + " in <" + read.name + ">");
            read.attributes.push_back(std::move(*attribute));
        }
    }

    tl::expected<std::pair<std::string, std::string>, std::string> attribute()
    {
        std::string attribute_name = name();
        skip_blanks();
        if (attribute_name.empty() || !rest_.starts_with('='))
            return Problem("an attribute without its value");
        rest_.remove_prefix(1);
        skip_blanks();
        const char quote = rest_.empty() ? '\0' : rest_.front();
        const std::size_t end = quote == '"' || quote == '\'' ? rest_.find(quote, 1) : std::string_view::npos;
        if (end == std::string_view::npos)
            return Problem("an attribute value without quotes around it");
        auto value = decoded(rest_.substr(1, end - 1));
        if (!value)
            return Problem(value.error());
        rest_.remove_prefix(end + 1);
        return std::pair{std::move(attribute_name), std::move(*value)};
    }

    // Text up to the next tag, its entities replaced.
    tl::expected<std::string, std::string> text_run()
    {
        const std::size_t end = std::min(rest_.find('<'), rest_.size());
        auto text = decoded(rest_.substr(0, end));
        rest_.remove_prefix(end);
        return text;
    }

    // Skips a comment at the front, if there is one; false when it does not end.
    bool skipped_comment()
    {
        const std::size_t end = rest_.find("-->", 4);
        if (end == std::string_view::npos)
            return false;
        rest_.remove_prefix(end + 3);
        return true;
    }

    // Everything up to the end tag of `parent`, which the reader takes too.
    tl::expected<void, std::string> mixed_content(const std::string& parent, std::vector<ReadPart>& parts)
    {
        for (;;) {
            if (rest_.empty())
                return Problem("<" + parent + "> is not closed");
            if (rest_.starts_with("<!--")) {
                if (!skipped_comment())
                    return Problem("a comment is not closed");
                continue;
            }
            if (!rest_.starts_with('<')) {
                auto text = text_run();
                if (!text)
                    return Problem(text.error());
                parts.push_back({*text, *text});
                continue;
            }
            auto child = tag();
            if (!child)
                return Problem(child.error());
            if (child->closing) {
                if (child->name != parent)
                    return Problem("</" + child->name + "> closes <" + parent + ">");
                return {};
            }
            if (auto problem = element(*child, parts))
                return Problem(*problem);
        }
    }

    // The text up to the end tag of `parent`, which the reader takes too.
    tl::expected<std::string, std::string> text_content(const std::string& parent)
    {
        auto text = text_run();
        if (!text)
            return text;
        if (rest_.empty())
            return Problem("<" + parent + "> is not closed");
        auto end = tag();
        if (!end)
            return Problem(end.error());
        if (!end->closing || end->name != parent)
            return Problem("<" + parent + "> holds more than text");
        return text;
    }

    // Why the element, whose start tag was read, is none the service takes; its parts go to `parts`.
    std::optional<std::string> element(const Tag& start, std::vector<ReadPart>& parts)
    {
        if (auto problem = attributes_problem(start))
            return problem;
        if (start.name == "speak")
            return "a <speak> inside another";
        if (start.name == "emotion") {
            if (!emotions_allowed_)
                return "<emotion> in a voice without emotions";
            if (start.attribute("category") == nullptr)
                return "<emotion> without its category";
        }
        const ElementRule& rule = *rule_of(start.name);
        if (rule.content == Content::mixed)
            return start.self_closed ? std::nullopt : as_problem(mixed_content(start.name, parts));
        std::string content;
        if (!start.self_closed) {
            auto text = text_content(start.name);
            if (!text)
                return text.error();
            content = std::move(*text);
        }
        if (rule.content == Content::none && !content.empty())
            return "<" + start.name + "> holds text";
        return spoken_element(start, std::move(content), parts);
    }

    // The parts of an element of no other elements.
    static std::optional<std::string> spoken_element(const Tag& start, std::string content,
                                                     std::vector<ReadPart>& parts)
    {
        if (start.name == "break") {
            auto pause = pause_of(start);
            if (!pause)
                return "a <break> of no length the service knows";
            parts.push_back({{}, {}, *pause});
        } else if (start.name == "sub") {
            const std::string* alias = start.attribute("alias");
            if (alias == nullptr || alias->empty())
                return "<sub> without its alias";
            parts.push_back({std::move(content), *alias});
        } else if (start.name == "phoneme") {
            auto reading = pinyin_of(start, content);
            if (!reading)
                return reading.error();
            parts.push_back({std::move(content), std::move(*reading)});
        } else if (start.name == "say-as") {
            const std::string* kind = start.attribute("interpret-as");
            if (kind == nullptr ||
                std::find(std::begin(say_as_kinds), std::end(say_as_kinds), *kind) == std::end(say_as_kinds))
                return "<say-as> without an interpret-as the service knows";
            if (!content.empty())
                parts.push_back({content, content});
        } else if (!content.empty()) {  // <w>
            parts.push_back({content, content});
        }
        return std::nullopt;
    }

    static std::optional<std::chrono::milliseconds> pause_of(const Tag& start)
    {
        if (const std::string* time = start.attribute("time"))
            return pause_of_time(*time);
        const std::string* strength = start.attribute("strength");
        const std::string_view wanted = strength ? std::string_view(*strength) : "medium";
        for (const auto& [name, pause] : pause_strengths)
            if (name == wanted)
                return pause;
        return std::nullopt;
    }

    // The reading of a <phoneme>: a pinyin syllable for every character it holds.
    static tl::expected<std::string, std::string> pinyin_of(const Tag& start, const std::string& content)
    {
        const std::string* alphabet = start.attribute("alphabet");
        const std::string* reading = start.attribute("ph");
        if (alphabet == nullptr || *alphabet != "py")
            return Problem("<phoneme> in an alphabet other than py");
        if (reading == nullptr)
            return Problem("<phoneme> without its ph");
        const auto syllables = words_of(*reading);
        if (syllables.empty() || !std::all_of(syllables.begin(), syllables.end(), is_pinyin_syllable))
            return Problem("<phoneme> with a ph that is not pinyin with tones");
        std::size_t characters = 0;
        for (std::string_view word : words_of(content))
            characters += code_points(word);
        if (syllables.size() != characters)
            return Problem("<phoneme> with " + std::to_string(syllables.size()) + " syllables for " +
                           std::to_string(characters) + " characters");
        return *reading;
    }

    static std::optional<std::string> as_problem(const tl::expected<void, std::string>& outcome)
    {
        return outcome ? std::nullopt : std::optional<std::string>(outcome.error());
    }

    std::string_view rest_;
    const bool emotions_allowed_;
};

// A short text: blanks, at most an XML declaration, one <speak> element, blanks.
tl::expected<ReadText, std::string> one_speak_element(std::string_view text, bool emotions_allowed)
{
    const std::size_t start = find_speak_tag(text, 0);
    std::string_view before = text.substr(0, start);
    while (!before.empty() && is_blank(before.front()))
        before.remove_prefix(1);
    if (before.starts_with("<?xml")) {
        const std::size_t end = before.find("?>");
        if (end == std::string_view::npos)
            return Problem("the XML declaration does not end");
        before.remove_prefix(end + 2);
    }
    if (!all_blank(before))
        return Problem("text outside <speak>");
    Reader reader(text.substr(start), emotions_allowed);
    ReadText read;
    if (auto outcome = reader.speak(read); !outcome)
        return Problem(outcome.error());
    if (find_speak_tag(reader.rest(), 0) != std::string_view::npos)
        return Problem("more than one <speak> in a short text");
    if (!all_blank(reader.rest()))
        return Problem("text outside <speak>");
    return read;
}

// A long text: plain text and <speak> elements.
tl::expected<ReadText, std::string> many_speak_elements(std::string_view text, bool emotions_allowed)
{
    ReadText read;
    for (;;) {
        const std::size_t start = find_speak_tag(text, 0);
        const std::string_view plain = text.substr(0, start);
        if (!plain.empty())
            read.parts.push_back({std::string(plain), std::string(plain)});
        if (start == std::string_view::npos)
            return read;
        if (text[start + 1] == '/')
            return Problem("</speak> without its <speak>");
        Reader reader(text.substr(start), emotions_allowed);
        if (auto outcome = reader.speak(read); !outcome)
            return Problem(outcome.error());
        text = reader.rest();
    }
}

}  // namespace

tl::expected<ReadText, std::string> read_text(std::string_view text, SpeakElements elements, bool emotions_allowed)
{
    if (find_speak_tag(text, 0) == std::string_view::npos)
        return ReadText{{{std::string(text), std::string(text)}}, {}};
    return elements == SpeakElements::one ? one_speak_element(text, emotions_allowed)
                                          : many_speak_elements(text, emotions_allowed);
}

Cut cut_after(std::vector<ReadPart> parts, std::size_t limit)
{
    Cut cut;
    std::size_t kept = 0;
    for (ReadPart& part : parts) {
        const std::size_t characters = code_points(part.written);
        if (cut.lost > 0) {
            cut.lost += characters;
        } else if (kept + characters <= limit) {
            kept += characters;
            cut.kept.push_back(std::move(part));
        } else {
            const std::string prefix(first_code_points(part.written, limit - kept));
            if (!prefix.empty())
                cut.kept.push_back({prefix, prefix});
            cut.lost = characters - (limit - kept);
            kept = limit;
        }
    }
    return cut;
}

std::string spoken_text(const std::vector<ReadPart>& parts)
{
    std::string text;
    for (const ReadPart& part : parts)
        text += part.written.empty() && part.spoken.empty() ? "[" + std::to_string(part.pause.count()) + "ms]"
                                                            : part.spoken;
    return text;
}

std::vector<SpeechPart> speech_parts(const std::vector<ReadPart>& parts)
{
    std::vector<SpeechPart> speech;
    speech.reserve(parts.size());
    for (const ReadPart& part : parts)
        speech.push_back({part.spoken, part.pause});
    return speech;
}

}  // namespace standin
