// The checks of the numeric fields and the base file name of a composition.
#include <QDate>
#include <QTime>

#include <regex>
#include <string>

#include "GUI.h"

namespace {

struct FieldRule {
    const char* empty_message;
    int minimum;
    int maximum;
};

FieldRule rule_for(FieldKind kind)
{
    if (kind == FieldKind::volume)
        return {"音量不能为空！", 0, 100};
    return {"语音速率不能为空！", -500, 500};
}

// An optional "-" and digits without a leading zero, or exactly "0".
bool is_plain_integer(const std::string& text)
{
    static const std::regex integer("^-?[1-9]+[0-9]*$");
    return text == "0" || std::regex_match(text, integer);
}

// Both ranges fit in three digits, so a longer number is out of range whatever its value,
// and the conversion below never overflows.
bool in_range(const std::string& integer_text, const FieldRule& rule)
{
    const bool negative = integer_text.front() == '-';
    const std::size_t digits = integer_text.size() - (negative ? 1 : 0);
    if (digits > 3)
        return false;
    const int value = std::stoi(integer_text);
    return value >= rule.minimum && value <= rule.maximum;
}

}  // namespace

std::string MainUi::check_format(const std::string& text, FieldKind kind)
{
    const FieldRule rule = rule_for(kind);
    if (text.empty())
        return rule.empty_message;
    if (!is_plain_integer(text))
        return "请输入整数！";
    if (!in_range(text, rule))
        return "请输入范围中整数！";
    return "success";
}

std::string MainUi::get_now_time()
{
    return get_now_time(QDateTime::currentDateTime());
}

// Numbers without leading zeros, as the audio files have always been named; two moments
// can therefore share a name (11 January and 1 November give the same digits).
std::string MainUi::get_now_time(const QDateTime& moment)
{
    const QDate date = moment.date();
    const QTime time = moment.time();
    return "AUDIO_" + std::to_string(date.year()) + std::to_string(date.month()) + std::to_string(date.day()) + "_" +
           std::to_string(time.hour()) + std::to_string(time.minute()) + std::to_string(time.second()) + "__";
}
