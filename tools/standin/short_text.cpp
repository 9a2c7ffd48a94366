#include "short_text.h"

#include <charconv>
#include <optional>
#include <utility>

#include "speech_engine.h"
#include "token_service.h"

namespace standin {
namespace {

std::optional<int> parse_int(const std::string& text)
{
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

struct IntegerParameter {
    const char* name;
    int lowest;
    int highest;
};
constexpr IntegerParameter integer_parameters[] = {{"speech_rate", -500, 500}, {"volume", 0, 100}};

// The first complaint about the optional synthesis parameters, if any.
std::optional<std::string> parameter_problem(const httplib::Request& req)
{
    if (req.has_param("format") && !is_known_format(req.get_param_value("format")))
        return "Meta:PARAMETER_INVALID:Illegal format '" + req.get_param_value("format") + "'!";
    for (const auto& parameter : integer_parameters) {
        if (!req.has_param(parameter.name))
            continue;
        auto value = parse_int(req.get_param_value(parameter.name));
        if (!value || *value < parameter.lowest || *value > parameter.highest)
            return std::string("Meta:PARAMETER_INVALID:Illegal ") + parameter.name + "!";
    }
    return std::nullopt;
}

// What a synthesis request asks the speech engine for; its parameters have passed parameter_problem.
SpeechRequest speech_request(const httplib::Request& req, std::string text)
{
    SpeechRequest speech{{{std::move(text)}}};
    if (req.has_param("voice"))
        speech.voice = req.get_param_value("voice");
    speech.speech_rate = parse_int(req.get_param_value("speech_rate")).value_or(default_speech_rate);
    speech.volume = parse_int(req.get_param_value("volume")).value_or(default_volume);
    return speech;
}

}  // namespace

ShortText::ShortText(const Options& options, const TokenService& tokens) : appkeys_(options.appkeys), tokens_(tokens) {}

Answer ShortText::error(int status, int code, const std::string& message)
{
    return json_answer(status, Json{{"task_id", random_id()}, {"result", ""}, {"status", code}, {"message", message}});
}

Answer ShortText::answer(const httplib::Request& req, bool over_limit) const
{
    const std::string token = req.get_param_value("token");
    if (!tokens_.valid(token))
        return error(400, token_expired_code, "Gateway:ACCESS_DENIED:The token '" + token + "' has expired!");
    if (!appkeys_.count(req.get_param_value("appkey")))
        return error(400, unknown_appkey_code, "Meta:ACCESS_DENIED:The appkey not exists!");
    if (over_limit)
        return error(400, too_many_requests_code, "Gateway:TOO_MANY_REQUESTS:Too many requests!");
    const std::string text = req.get_param_value("text");
    if (text.empty())
        return error(400, bad_request_code, "Meta:PARAMETER_INVALID:Text is empty!");
    if (auto problem = parameter_problem(req))
        return error(400, bad_request_code, *problem);
    const std::string format = req.has_param("format") ? req.get_param_value("format") : "pcm";
    Audio audio = speak(speech_request(req, text), format);
    if (!audio.problem.empty())
        return error(500, server_error_code, "Gateway:SERVER_ERROR:" + audio.problem + "!");
    // The service labels every short-text answer audio/mpeg, whatever the format.
    return {200, "audio/mpeg", std::move(audio.bytes), {}};
}

}  // namespace standin
