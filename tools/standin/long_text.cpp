#include "long_text.h"

#include <regex>
#include <utility>

#include "speech_engine.h"
#include "ssml.h"
#include "token_service.h"
#include "voices.h"

namespace standin {
namespace {

constexpr int long_text_not_enabled_code = 40000004;

// The optional members of tts_request that set how the voice speaks, with their ranges.
struct VoiceSetting {
    const char* name;
    int lowest;
    int highest;
    int SpeechRequest::*field;
};
constexpr VoiceSetting voice_settings[] = {{"speech_rate", -500, 500, &SpeechRequest::speech_rate},
                                           {"volume", 0, 100, &SpeechRequest::volume},
                                           {"pitch_rate", -500, 500, &SpeechRequest::pitch_rate}};

// Takes the setting's member into `speech` when there is one; false when it is no whole number in range.
bool read_setting(const Json& tts_request, const VoiceSetting& setting, SpeechRequest& speech)
{
    if (!tts_request.contains(setting.name))
        return true;
    const Json& value = tts_request[setting.name];
    if (!value.is_number_integer() || value.get<long long>() < setting.lowest ||
        value.get<long long>() > setting.highest)
        return false;
    speech.*setting.field = value.get<int>();
    return true;
}

// Every answer of the interface: the HTTP status repeated, the service's code and message.
Json envelope(int status, int code, const std::string& message)
{
    return Json{{"status", status}, {"error_code", code}, {"error_message", message}, {"request_id", random_id()}};
}

Answer answer_with_data(int code, const std::string& message, Json data)
{
    Json body = envelope(200, code, message);
    body["data"] = std::move(data);
    return json_answer(200, body);
}

Answer poll_result(int code, const std::string& message, const std::string& task_id, Json audio_address,
                   std::optional<Json> sentences = std::nullopt)
{
    Json data{{"task_id", task_id}, {"audio_address", std::move(audio_address)}, {"notify_custom", nullptr}};
    if (sentences)
        data["sentences"] = std::move(*sentences);
    return answer_with_data(code, message, std::move(data));
}

// The first required member of a submission that is missing or of the wrong type.
std::optional<std::string> missing_member(const Json& body)
{
    static const std::pair<const char*, Json::value_t> required[] = {
        {"/header/appkey", Json::value_t::string},
        {"/header/token", Json::value_t::string},
        {"/payload/tts_request/voice", Json::value_t::string},
        {"/payload/tts_request/format", Json::value_t::string},
        {"/payload/tts_request/text", Json::value_t::string},
        {"/payload/tts_request/sample_rate", Json::value_t::number_unsigned},
    };
    for (const auto& [pointer, type] : required) {
        const Json::json_pointer path(pointer);
        if (!body.contains(path) || body.at(path).type() != type)
            return std::string(pointer);
    }
    return std::nullopt;
}

// The times of the task's speech as the service writes them, strings of milliseconds, or
// bent by a timing fault.
std::optional<Json> sentence_times(const Audio& audio, std::optional<FaultKind> bent)
{
    if (bent == FaultKind::sentences_missing)
        return std::nullopt;
    Json sentences = Json::array();
    for (const SpokenSentence& s : audio.sentences)
        sentences.push_back(
            {{"text", s.text}, {"begin_time", std::to_string(s.begin_ms)}, {"end_time", std::to_string(s.end_ms)}});
    if (bent == FaultKind::sentences_decreasing && sentences.size() >= 2)
        std::swap(sentences[0], sentences[1]);
    if (bent == FaultKind::sentences_past_end && !sentences.empty())
        sentences.back()["end_time"] = std::to_string(audio.sentences.back().end_ms + 60000);
    return sentences;
}

std::string content_type_of_audio(const std::string& format)
{
    if (format == "mp3")
        return "audio/mpeg";
    if (format == "wav")
        return "audio/wav";
    return "application/octet-stream";
}

}  // namespace

LongTextTasks::LongTextTasks(const Options& options, const TokenService& tokens, const PreparedSpeech& prepared)
    : appkeys_(options.appkeys), long_text_appkeys_(options.long_text_appkeys),
      task_duration_(options.long_task_duration), tokens_(tokens), prepared_(prepared),
      running_polls_(options.running_polls)
{}

void LongTextTasks::set_running_polls(int polls)
{
    std::lock_guard lock(mutex_);
    running_polls_ = polls;
}

Answer LongTextTasks::error(int status, int code, const std::string& message)
{
    return json_answer(status, envelope(status, code, message));
}

Answer LongTextTasks::finished(const std::string& task_id, std::string audio_address)
{
    return poll_result(success_code, "SUCCESS", task_id, std::move(audio_address));
}

Answer LongTextTasks::failed(const std::string& task_id, int code)
{
    return poll_result(code, "Task failed: the synthesis engine gave up", task_id, nullptr);
}

SynthesisAnswer LongTextTasks::submit_answer(const httplib::Request& req)
{
    if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
        return {error(400, bad_request_code, "Content-Type must be application/json")};
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object())
        return {error(400, bad_request_code, "The request body is not a JSON object")};
    if (auto member = missing_member(body))
        return {error(400, bad_request_code, "Missing or invalid " + *member)};
    const auto appkey = body["header"]["appkey"].get<std::string>();
    const Json& request = body["payload"]["tts_request"];
    const bool subtitles = request.contains("enable_subtitle") && request["enable_subtitle"] == true;
    if (!tokens_.valid(body["header"]["token"].get<std::string>()))
        return {error(400, token_expired_code, "Token expired or invalid")};
    if (!appkeys_.count(appkey))
        return {error(400, unknown_appkey_code, "The appkey not exists!")};
    if (!long_text_appkeys_.count(appkey))
        return {error(403, long_text_not_enabled_code,
                      "The long-text speech synthesis service is not enabled for this appkey")};
    auto speech = speech_for(request);
    if (!speech)
        return {std::move(speech.error().answer), std::nullopt, notes_of("long-text task", appkey, speech.error())};
    // Like the service, the stand-in speaks while the client polls.
    speak_ahead(speech->speech, speech->format);
    const std::string task_id = random_id();
    BilledCall call{appkey, "long-text task " + task_id, speech->record};
    std::vector<std::string> notes = notes_of(call.what, appkey, *speech);
    std::lock_guard lock(mutex_);
    tasks_[task_id] = Task{appkey, std::move(*speech), subtitles, running_polls_, std::chrono::steady_clock::now()};
    return {answer_with_data(success_code, "SUCCESS", Json{{"task_id", task_id}}), std::move(call), std::move(notes)};
}

tl::expected<PlannedSpeech, Refusal> LongTextTasks::speech_for(const Json& tts_request)
{
    const auto refused = [](int code, const std::string& message, std::string reason = {}) {
        return tl::make_unexpected(Refusal{error(400, code, message), std::move(reason)});
    };
    const auto text = tts_request["text"].get<std::string>();
    PlannedSpeech planned{{{}, tts_request["voice"].get<std::string>()}, tts_request["format"].get<std::string>(), {}};
    SpeechRequest& speech = planned.speech;
    if (!is_known_format(planned.format))
        return refused(bad_request_code, "Illegal format");
    if (text.empty())
        return refused(bad_request_code, "Text is empty");
    for (const VoiceSetting& setting : voice_settings)
        if (!read_setting(tts_request, setting, speech))
            return refused(bad_request_code, std::string("Illegal ") + setting.name);
    const auto sample_rate = tts_request["sample_rate"].get<unsigned long long>();
    if (!std::in_range<int>(sample_rate) || !speaks_at(speech.voice, static_cast<int>(sample_rate)))
        return refused(parameter_invalid_code,
                       "Illegal sample_rate " + std::to_string(sample_rate) + " for voice " + speech.voice);
    speech.sample_rate = static_cast<int>(sample_rate);
    auto read = read_text(text, SpeakElements::many, is_emotion_voice(speech.voice));
    if (!read)
        return refused(parameter_invalid_code, "Illegal ssml text", read.error());
    speech.parts = speech_parts(read->parts);
    planned.record = {text, spoken_text(read->parts)};
    planned.unheeded = std::move(read->unheeded);
    return planned;
}

// Counts the poll against the RUNNING answers the task still owes.
LongTextTasks::TaskState LongTextTasks::poll_task(const std::string& task_id, const std::string& appkey)
{
    std::lock_guard lock(mutex_);
    auto task = tasks_.find(task_id);
    if (task == tasks_.end() || task->second.appkey != appkey)
        return {};
    TaskState state;
    state.format = task->second.speech.format;
    if (task->second.subtitles)
        state.subtitled = task->second.speech;
    const bool young = std::chrono::steady_clock::now() - task->second.submitted < task_duration_;
    const bool owed = task->second.running_polls_owed > 0;
    state.running = young || owed;
    if (owed)
        --task->second.running_polls_owed;
    return state;
}

Answer LongTextTasks::poll_answer(const httplib::Request& req, const std::string& base_url,
                                  std::optional<FaultKind> timing_fault)
{
    if (!tokens_.valid(token_of(req, req.get_param_value("token"))))
        return error(400, token_expired_code, "Token expired or invalid");
    const std::string task_id = req.get_param_value("task_id");
    const TaskState task = poll_task(task_id, req.get_param_value("appkey"));
    if (!task.format)
        return error(400, bad_request_code, "Task not found");
    if (task.running)
        return poll_result(success_code, "RUNNING", task_id, nullptr);
    const std::string address = base_url + "/audio/" + task_id + "." + *task.format;
    if (!task.subtitled)
        return finished(task_id, address);
    const Audio audio = voiced(*task.subtitled, prepared_).audio;
    if (!audio.problem.empty())
        return error(500, server_error_code, audio.problem);
    return poll_result(success_code, "SUCCESS", task_id, address, sentence_times(audio, timing_fault));
}

Answer LongTextTasks::audio_answer(const httplib::Request& req) const
{
    static const std::regex audio_path(R"(/audio/([0-9a-f]{32})\.(mp3|wav|pcm))");
    std::smatch match;
    if (!std::regex_match(req.path, match, audio_path))
        return not_found();
    PlannedSpeech speech;  // in the format the address names
    {
        std::lock_guard lock(mutex_);
        auto task = tasks_.find(match[1]);
        if (task == tasks_.end())
            return not_found();
        speech = {task->second.speech.speech, match[2].str(), {}};
    }
    Voiced voice = voiced(speech, prepared_);
    if (!voice.audio.problem.empty())
        return {500, "text/plain", voice.audio.problem, {}};
    return {200, content_type_of_audio(match[2]), std::move(voice.audio.bytes), {}, voice.prepared};
}

}  // namespace standin
