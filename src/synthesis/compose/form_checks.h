// The compose form's values and the checks a composition passes before anything is sent, shared
// by the window and the command line: the same order, the same messages.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "compose_types.h"

namespace synthesis {

// The two numeric fields of the form, each with its own range and messages.
enum class FieldKind { speech_rate, volume };

// The form as it stood when "音频合成" was pressed; the job works on nothing else.
struct FormValues {
    std::string appkey;
    std::string token;
    std::string speech_rate;  // as typed
    std::string volume;       // as typed
    std::string text;
    std::string format;
    std::string voice_name;  // display name
    bool subtitles = false;  // "生成字幕"
};

// The longest appkey or token accepted; the service's are far shorter.
inline constexpr std::size_t longest_credential = 1024;

// "success", or the message to show for the field's text.
std::string check_format(const std::string& text, FieldKind kind);

// Nothing for a usable appkey or token, else the message naming `field`: a control character
// (a pasted line break would forge a run-log record) or more than longest_credential characters.
std::optional<std::string> check_credential(const std::string& value, const std::string& field);

// The fewest characters a token is taken for: the service's are 32. A shorter one is a slip, and
// masking one so short would hide it in ordinary words too.
inline constexpr std::size_t shortest_token = 8;

// check_credential of a token, and then that it is not shorter than shortest_token.
std::optional<std::string> check_token(const std::string& token);

// Why a composition does not start. The window shows a missing field as "未填写{field}！" and a
// message as "{message}！"; the command line prints the same text.
struct Refusal {
    enum class Kind { missing_field, message };
    Kind kind;
    std::string text;
    std::string field;          // the field refused: "appkey", "token", "speech_rate", "volume" or "文本"
    std::string shown() const;  // the dialog's text
};

// The first failed check, in the form's fixed order, or nothing. The text is checked last: first
// that it is there, then that the voice's service takes its length.
std::optional<Refusal> first_refusal(const FormValues& values);
// The same checks but the text's, for a text still to come (the command line's files).
std::optional<Refusal> first_setting_refusal(const FormValues& values);
std::optional<Refusal> check_text(const std::string& text);

// The base file name of a composition made now, or at the local time `moment`.
std::string get_now_time();
std::string get_now_time(const std::tm& moment);
// Whether `base` has the form that get_now_time gives, rather than a name the user or a file gave.
bool is_time_name(const std::string& base);

// The eight composition parameters of checked form values.
ComposeParams params_for(const FormValues& values, const std::string& file_name);

// The nine parameter records of a composition, the token masked.
void log_parameters(const ComposeParams& params, const std::string& voice_name);

}  // namespace synthesis
