#include "form_checks.h"

#include <regex>
#include <tuple>

#include "form_fields.h"
#include "lengths.h"
#include "run_log.h"
#include "secret_mask.h"
#include "text_cost.h"
#include "voice_table.h"

namespace synthesis {
namespace {

struct FieldRule {
    const char* empty_message;
    ValueRange range;
};

FieldRule rule_for(FieldKind kind)
{
    if (kind == FieldKind::volume)
        return {"音量不能为空！", volume_range};
    return {"语音速率不能为空！", speech_rate_range};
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
    return rule.range.contains(std::stoi(integer_text));
}

// C0 controls, DEL, and the C1 controls (U+0080 to U+009F).
bool has_control_character(const std::string& value)
{
    bool found = false;
    for_each_code_point(value, [&found](const CodePoint c) {
        found = found || c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F);
    });
    return found;
}

Refusal missing(const std::string& field)
{
    return {Refusal::Kind::missing_field, field, field};
}

Refusal message(const std::string& text, const std::string& field)
{
    return {Refusal::Kind::message, text, field};
}

// A field the form needs: missing when it is empty, else refused for its `problem` when it has one.
std::optional<Refusal> check_filled(const std::string& value, const std::string& field,
                                    const std::optional<std::string>& problem)
{
    if (value.empty())
        return missing(field);
    if (problem)
        return message(*problem, field);
    return std::nullopt;
}

}  // namespace

std::string check_format(const std::string& text, FieldKind kind)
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

std::optional<std::string> check_credential(const std::string& value, const std::string& field)
{
    if (has_control_character(value))
        return field + "含有换行、制表符等控制字符，请重新填写";
    if (code_points(value) > longest_credential)
        return field + "超过" + std::to_string(longest_credential) + "个字符，请检查后重新填写";
    return std::nullopt;
}

std::optional<std::string> check_token(const std::string& token)
{
    if (auto problem = check_credential(token, "token"))
        return problem;
    if (code_points(token) < shortest_token)
        return "token少于" + std::to_string(shortest_token) + "个字符，不像是有效的token，请检查后重新填写";
    return std::nullopt;
}

std::string Refusal::shown() const
{
    return kind == Kind::missing_field ? "未填写" + text + "！" : text + "！";
}

std::optional<Refusal> first_refusal(const FormValues& values)
{
    if (auto refusal = first_setting_refusal(values))
        return refusal;
    if (auto refusal = check_text(values.text))
        return refusal;
    // A task the long-text service would refuse is not sent.
    if (auto too_long = check_text_length(values.text, voice_id(values.voice_name)))
        return message(*too_long, "文本");
    return std::nullopt;
}

std::optional<Refusal> first_setting_refusal(const FormValues& values)
{
    if (auto refusal = check_filled(values.appkey, "appkey", check_credential(values.appkey, "appkey")))
        return refusal;
    if (auto refusal = check_filled(values.token, "token", check_token(values.token)))
        return refusal;
    for (const auto& [field_text, kind, field] :
         {std::tuple{&values.speech_rate, FieldKind::speech_rate, "speech_rate"},
          std::tuple{&values.volume, FieldKind::volume, "volume"}}) {
        const std::string checked = check_format(*field_text, kind);
        if (checked != "success")
            return message(checked, field);
    }
    return std::nullopt;
}

// Only the length counts: a text of blanks or line breaks passes.
std::optional<Refusal> check_text(const std::string& text)
{
    if (text.empty())
        return missing("文本");
    return std::nullopt;
}

std::string get_now_time()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return get_now_time(local);
}

// Numbers without leading zeros: two moments can therefore share a name (11 January and
// 1 November give the same digits), and the audio files' names depend on this exact form.
std::string get_now_time(const std::tm& moment)
{
    return "AUDIO_" + std::to_string(moment.tm_year + 1900) + std::to_string(moment.tm_mon + 1) +
           std::to_string(moment.tm_mday) + "_" + std::to_string(moment.tm_hour) + std::to_string(moment.tm_min) +
           std::to_string(moment.tm_sec) + "__";
}

bool is_time_name(const std::string& base)
{
    static const std::regex time_name("AUDIO_[0-9]+_[0-9]+__");
    return std::regex_match(base, time_name);
}

ComposeParams params_for(const FormValues& values, const std::string& file_name)
{
    return {
        values.appkey,
        values.token,
        voice_id(values.voice_name),
        std::stoi(values.speech_rate),
        values.format,
        std::stoi(values.volume),
        file_name,
        values.text,
        values.subtitles,
    };
}

void log_parameters(const ComposeParams& params, const std::string& voice_name)
{
    run_log::info("appkey = " + params.appkey);
    run_log::info(std::string("token = ") + secret_mask_text);
    run_log::info("speech_rate = " + std::to_string(params.speech_rate));
    run_log::info("volume = " + std::to_string(params.volume));
    run_log::info("file_name = " + params.file_name);
    run_log::info("text = " + params.text);
    run_log::info("format = " + params.format);
    run_log::info("voice = " + voice_name + "__" + params.voice);
    run_log::info("参数填写完毕");
}

}  // namespace synthesis
