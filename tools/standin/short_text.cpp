#include "short_text.h"

#include <charconv>
#include <optional>
#include <utility>

#include "ssml.h"
#include "token_service.h"
#include "voices.h"

namespace standin {
namespace {

constexpr char synthesis_name[] = "short-text synthesis";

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
constexpr IntegerParameter integer_parameters[] = {
    {"speech_rate", -500, 500}, {"volume", 0, 100}, {"pitch_rate", -500, 500}};

// The first complaint about the optional synthesis parameters the gateway checks alone, if any.
std::optional<std::string> parameter_problem(const ShortTextRequest& request)
{
    if (request.has("format") && !is_known_format(request.value("format")))
        return "Meta:PARAMETER_INVALID:Illegal format '" + request.value("format") + "'!";
    for (const auto& parameter : integer_parameters) {
        if (!request.has(parameter.name))
            continue;
        auto value = parse_int(request.value(parameter.name));
        if (!value || *value < parameter.lowest || *value > parameter.highest)
            return std::string("Meta:PARAMETER_INVALID:Illegal ") + parameter.name + "!";
    }
    return std::nullopt;
}

int integer_or(const ShortTextRequest& request, const std::string& name, int fallback)
{
    return parse_int(request.value(name)).value_or(fallback);
}

// The members of a POST's JSON body as parameters, or why there are none.
tl::expected<std::map<std::string, std::string>, std::string> body_parameters(const httplib::Request& req)
{
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
        return tl::make_unexpected("Meta:PARAMETER_INVALID:Content-Type must be application/json!");
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object())
        return tl::make_unexpected("Meta:PARAMETER_INVALID:The request body is not a JSON object!");
    std::map<std::string, std::string> parameters;
    for (const auto& [name, value] : body.items())
        parameters[name] = value.is_string() ? value.get<std::string>() : value.dump();
    return parameters;
}

}  // namespace

std::string ShortTextRequest::value(const std::string& name) const
{
    const auto found = parameters.find(name);
    return found == parameters.end() ? std::string() : found->second;
}

ShortTextRequest short_text_request(const httplib::Request& req)
{
    ShortTextRequest request;
    if (req.method == "POST") {
        auto parameters = body_parameters(req);
        if (parameters)
            request.parameters = std::move(*parameters);
        else
            request.unreadable = std::move(parameters.error());
    } else {
        for (const auto& [name, value] : req.params)
            request.parameters.emplace(name, value);  // the first of a name, as httplib reads it
    }
    request.token = token_of(req, request.value("token"));
    return request;
}

ShortText::ShortText(const Options& options, const TokenService& tokens, const PreparedSpeech& prepared)
    : appkeys_(options.appkeys), tokens_(tokens), prepared_(prepared), limit_(options.short_text_limit)
{}

Answer ShortText::error(int status, int code, const std::string& message)
{
    return json_answer(status, Json{{"task_id", random_id()}, {"result", ""}, {"status", code}, {"message", message}});
}

tl::expected<PlannedSpeech, Refusal> ShortText::speech_for(const ShortTextRequest& request, std::size_t limit)
{
    const std::string text = request.value("text");
    if (text.empty())
        return tl::make_unexpected(Refusal{error(400, bad_request_code, "Meta:PARAMETER_INVALID:Text is empty!")});
    if (auto problem = parameter_problem(request))
        return tl::make_unexpected(Refusal{error(400, bad_request_code, *problem)});
    SpeechRequest speech;
    if (request.has("voice"))
        speech.voice = request.value("voice");
    speech.speech_rate = integer_or(request, "speech_rate", default_speech_rate);
    speech.volume = integer_or(request, "volume", default_volume);
    speech.pitch_rate = integer_or(request, "pitch_rate", default_pitch_rate);
    const auto sample_rate = request.has("sample_rate") ? parse_int(request.value("sample_rate")) : default_sample_rate;
    if (!sample_rate || !speaks_at(speech.voice, *sample_rate))
        return tl::make_unexpected(
            Refusal{error(400, parameter_invalid_code,
                          "Meta:PARAMETER_INVALID:Illegal sample_rate '" + request.value("sample_rate") +
                              "' for voice '" + speech.voice + "'!")});
    speech.sample_rate = *sample_rate;
    auto read = read_text(text, SpeakElements::one, is_emotion_voice(speech.voice));
    if (!read)
        return tl::make_unexpected(
            Refusal{error(400, parameter_invalid_code, "Meta:PARAMETER_INVALID:Illegal ssml text!"), read.error()});
    Cut cut = limit > 0 ? cut_after(std::move(read->parts), limit) : Cut{std::move(read->parts)};
    speech.parts = speech_parts(cut.kept);
    return PlannedSpeech{std::move(speech), request.has("format") ? request.value("format") : "pcm",
                         SpokenRecord{text, spoken_text(cut.kept), cut.lost, limit}, std::move(read->unheeded)};
}

SynthesisAnswer ShortText::answer(const ShortTextRequest& request, bool over_limit) const
{
    const std::string appkey = request.value("appkey");
    if (!request.unreadable.empty())
        return {error(400, bad_request_code, request.unreadable)};
    if (!tokens_.valid(request.token))
        return {error(400, token_expired_code, "Gateway:ACCESS_DENIED:The token '" + request.token + "' has expired!")};
    if (!appkeys_.count(appkey))
        return {error(400, unknown_appkey_code, "Meta:ACCESS_DENIED:The appkey not exists!")};
    if (over_limit)
        return {error(400, too_many_requests_code, "Gateway:TOO_MANY_REQUESTS:Too many requests!")};
    auto speech = speech_for(request, limit_);
    if (!speech)
        return {std::move(speech.error().answer), std::nullopt, notes_of(synthesis_name, appkey, speech.error())};
    BilledCall call{appkey, synthesis_name, std::move(speech->record)};
    std::vector<std::string> notes = notes_of(synthesis_name, appkey, *speech);
    Voiced voice = voiced(*speech, prepared_);
    if (!voice.audio.problem.empty())
        return {error(500, server_error_code, "Gateway:SERVER_ERROR:" + voice.audio.problem + "!"), std::move(call),
                std::move(notes)};
    // The service labels every short-text answer audio/mpeg, whatever the format.
    return {{200, "audio/mpeg", std::move(voice.audio.bytes), {}, voice.prepared}, std::move(call), std::move(notes)};
}

}  // namespace standin
