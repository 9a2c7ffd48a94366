#include "stand_in_service.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <regex>

#include "service_common.h"

namespace standin {
namespace {

constexpr char token_probe_text[] = "你好";
constexpr int long_text_not_enabled_code = 40000004;
constexpr std::size_t huge_body_size = 10u << 20;
constexpr std::size_t trickle_bytes_per_second = 2;
constexpr std::size_t huge_length = std::size_t{1} << 30;

bool is_synthesis(Step step)
{
    return step == Step::synthesis_check || step == Step::synthesis_download;
}

bool is_long_text(Step step)
{
    return step == Step::long_submit || step == Step::long_poll;
}

std::string error_message_for_status(int status)
{
    return status >= 500 ? "Gateway:SERVER_ERROR:Internal server error!" : "Gateway:CLIENT_ERROR:Request refused!";
}

std::string content_type_of_audio(const std::string& format)
{
    if (format == "mp3")
        return "audio/mpeg";
    if (format == "wav")
        return "audio/wav";
    return "application/octet-stream";
}

std::optional<int> parse_int(const std::string& text)
{
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// --- CreateToken, the OpenAPI on the meta host ----------------------------------------------------

constexpr auto timestamp_tolerance = std::chrono::minutes(15);

// RFC 3986: letters, digits and "-_.~" as they are, every other byte as %XX.
std::string openapi_encode(const std::string& text)
{
    std::string encoded;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            encoded += escape;
        }
    }
    return encoded;
}

// What the client should have signed: every parameter but Signature, sorted, encoded, and the
// whole encoded once more behind "GET&%2F&".
std::string openapi_string_to_sign(const httplib::Request& req)
{
    std::vector<std::pair<std::string, std::string>> parameters;
    for (const auto& [name, value] : req.params)
        if (name != "Signature")
            parameters.emplace_back(openapi_encode(name), openapi_encode(value));
    std::sort(parameters.begin(), parameters.end());
    std::string query;
    for (const auto& [name, value] : parameters)
        query += (query.empty() ? "" : "&") + name + "=" + value;
    return "GET&%2F&" + openapi_encode(query);
}

std::string hmac_sha1_base64(const std::string& text, const std::string& key)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), digest, &length);
    unsigned char encoded[4 * EVP_MAX_MD_SIZE / 3 + 4];
    const int size = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return {reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size)};
}

// Seconds since the epoch of a YYYY-MM-DDThh:mm:ssZ timestamp.
std::optional<std::time_t> parse_timestamp(const std::string& text)
{
    std::tm utc{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    if (end == nullptr || *end != '\0' || text.size() != sizeof "2019-04-03T06:15:03Z" - 1)
        return std::nullopt;
    return timegm(&utc);
}

// The fixed parameters of CreateToken with the values the service takes.
const std::pair<const char*, const char*> create_token_constants[] = {
    {"Action", "CreateToken"},   {"Version", "2019-02-28"},        {"Format", "JSON"},
    {"RegionId", "cn-shanghai"}, {"SignatureMethod", "HMAC-SHA1"}, {"SignatureVersion", "1.0"},
};
const char* const create_token_variables[] = {"AccessKeyId", "Timestamp", "SignatureNonce", "Signature"};

// --- short-text interface ------------------------------------------------------------------------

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
    SpeechRequest speech{std::move(text)};
    if (req.has_param("voice"))
        speech.voice = req.get_param_value("voice");
    speech.speech_rate = parse_int(req.get_param_value("speech_rate")).value_or(default_speech_rate);
    speech.volume = parse_int(req.get_param_value("volume")).value_or(default_volume);
    return speech;
}

}  // namespace

struct Service::Impl {
    struct Task {
        std::string appkey;
        std::string text;
        std::string format;
        std::string voice;
        bool subtitles = false;  // the submission asked for the sentences' times
        int running_polls_owed = 0;
        std::chrono::steady_clock::time_point submitted;
    };
    struct ProgrammedFault {
        Step step;
        Fault fault;
    };

    // Counts one synthesis request of an appkey for as long as it is being answered and its
    // client listens. Each arrival first ends the count of the appkey's requests whose clients
    // have hung up, as a real server has noticed by then: the thread still sending such a body
    // may not have run since, and the client's next request must not meet it.
    class InFlightSlot {
    public:
        InFlightSlot(Impl& impl, Step step, std::string appkey, int connection)
            : impl_(impl), counted_(is_synthesis(step)), appkey_(std::move(appkey)), connection_(connection)
        {
            if (!counted_)
                return;
            std::lock_guard lock(impl_.mutex);
            impl_.end_slots_of_clients_gone(appkey_);
            impl_.in_flight.insert(this);
            const int now = impl_.count_in_flight(appkey_);
            impl_.peak[appkey_] = std::max(impl_.peak[appkey_], now);
            over_limit_ = now > impl_.options.max_in_flight_per_appkey;
        }
        ~InFlightSlot()
        {
            if (!counted_)
                return;
            std::lock_guard lock(impl_.mutex);
            impl_.in_flight.erase(this);
        }
        InFlightSlot(const InFlightSlot&) = delete;
        InFlightSlot& operator=(const InFlightSlot&) = delete;
        bool over_limit() const { return over_limit_; }
        const std::string& appkey() const { return appkey_; }
        // The connection is closed only after the slot is gone, so it is still this request's.
        bool client_gone() const { return connection_ >= 0 && standin::client_gone(connection_); }

    private:
        Impl& impl_;
        bool counted_;
        std::string appkey_;
        int connection_;
        bool over_limit_ = false;
    };

    explicit Impl(Options opts)
        : options(std::move(opts)),
          server(
              options, [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); },
              handshake_hold())
    {}

    Options options;

    mutable std::mutex mutex;
    std::condition_variable wake;  // delays and stalls wait on it, so that stop() cuts them short
    bool stopping = false;
    std::vector<ProgrammedFault> faults;
    RequestLog log;
    std::set<const InFlightSlot*> in_flight;  // the synthesis requests counted now
    std::map<std::string, int> peak;
    std::map<std::string, Task> tasks;
    std::set<std::string> used_nonces;
    std::string elsewhere = "http://127.0.0.1:1";
    std::map<std::string, std::chrono::system_clock::time_point> issued_tokens;  // by CreateToken, until
    TlsServer server;                                                            // last: its workers use all the above

    std::string base_url() const { return server.base_url(); }

    // Both with `mutex` held.
    void end_slots_of_clients_gone(const std::string& appkey)
    {
        std::erase_if(in_flight,
                      [&appkey](const InFlightSlot* slot) { return slot->appkey() == appkey && slot->client_gone(); });
    }
    int count_in_flight(const std::string& appkey) const
    {
        return static_cast<int>(std::count_if(in_flight.begin(), in_flight.end(), [&appkey](const InFlightSlot* slot) {
            return slot->appkey() == appkey;
        }));
    }

    bool token_valid(const std::string& token) const
    {
        std::lock_guard lock(mutex);
        const auto issued = issued_tokens.find(token);
        return options.tokens.count(token) > 0 ||
               (issued != issued_tokens.end() && std::chrono::system_clock::now() < issued->second);
    }

    // Both return false when the service is stopping.
    bool pause(std::chrono::milliseconds duration) { return pause_until(std::chrono::steady_clock::now() + duration); }

    bool pause_until(std::chrono::steady_clock::time_point until)
    {
        std::unique_lock lock(mutex);
        return !wake.wait_until(lock, until, [this] { return stopping; });
    }

    // Like pause, but over as soon as the client has closed its end, as a real server notices
    // when it writes: a request the client gave up then no longer counts as in flight.
    void pause_while_connected(const httplib::Request& req, std::chrono::milliseconds duration)
    {
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until && !client_gone(req))
            if (!pause_until(std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))))
                return;
    }

    // --- bookkeeping ---

    static Step classify(const httplib::Request& req)
    {
        const bool has_user_agent = req.has_header("User-Agent");
        if (req.method == "GET" && req.path == "/" && req.has_param("Action"))
            return Step::create_token;
        if (req.method == "GET" && (req.path == "/" || req.path == "/probe-redirect"))
            return Step::probe;
        if (req.method == "GET" && req.path == "/stream/v1/tts") {
            if (req.get_param_value("text") == token_probe_text)
                return Step::token_probe;
            return has_user_agent ? Step::synthesis_check : Step::synthesis_download;
        }
        if (req.path == "/rest/v1/tts/async") {
            if (req.method == "POST")
                return Step::long_submit;
            if (req.method == "GET")
                return Step::long_poll;
        }
        if (req.method == "GET" && req.path.rfind("/audio/", 0) == 0)
            return has_user_agent ? Step::audio_check : Step::audio_download;
        return Step::other;
    }

    std::optional<Fault> take_fault(Step step)
    {
        std::lock_guard lock(mutex);
        auto found = std::find_if(faults.begin(), faults.end(), [step](const auto& f) { return f.step == step; });
        if (found == faults.end())
            return std::nullopt;
        Fault fault = found->fault;
        if (found->fault.times > 0 && --found->fault.times == 0)
            faults.erase(found);
        return fault;
    }

    // --- normal answers ---

    Answer short_error(int status, int code, const std::string& message)
    {
        return json_answer(status,
                           Json{{"task_id", random_id()}, {"result", ""}, {"status", code}, {"message", message}});
    }

    Answer long_error(int status, int code, const std::string& message)
    {
        return json_answer(
            status,
            Json{{"status", status}, {"error_code", code}, {"error_message", message}, {"request_id", random_id()}});
    }

    Answer openapi_error(int status, const std::string& code, const std::string& message)
    {
        return json_answer(status, Json{{"RequestId", random_id()},
                                        {"HostId", "nls-meta.cn-shanghai.aliyuncs.com"},
                                        {"Code", code},
                                        {"Message", message}});
    }

    // The first reason to refuse a CreateToken request, checked in the service's order.
    std::optional<Answer> create_token_refusal(const httplib::Request& req)
    {
        for (const char* name : create_token_variables)
            if (!req.has_param(name))
                return openapi_error(400, "MissingParameter", std::string(name) + " is mandatory for this action.");
        for (const auto& [name, value] : create_token_constants)
            if (req.get_param_value(name) != value)
                return openapi_error(400, "InvalidParameter", std::string("The parameter ") + name + " is invalid.");
        const auto secret = options.access_keys.find(req.get_param_value("AccessKeyId"));
        if (secret == options.access_keys.end())
            return openapi_error(404, "InvalidAccessKeyId.NotFound", "Specified access key is not found.");
        const auto timestamp = parse_timestamp(req.get_param_value("Timestamp"));
        if (!timestamp)
            return openapi_error(400, "InvalidTimeStamp.Format",
                                 "Specified time stamp or date value is not well formatted.");
        const auto skew = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(*timestamp);
        if (skew > timestamp_tolerance || skew < -timestamp_tolerance)
            return openapi_error(400, "InvalidTimeStamp.Expired", "Specified time stamp or date value is expired.");
        const std::string expected = openapi_string_to_sign(req);
        if (req.get_param_value("Signature") != hmac_sha1_base64(expected, secret->second + "&"))
            return openapi_error(400, "SignatureDoesNotMatch",
                                 "Specified signature is not matched with our calculation. server string to sign is:" +
                                     expected);
        std::lock_guard lock(mutex);
        if (!used_nonces.insert(req.get_param_value("SignatureNonce")).second)
            return openapi_error(400, "SignatureNonceUsed", "Specified signature nonce was used already.");
        return std::nullopt;
    }

    Answer create_token_answer(const httplib::Request& req)
    {
        if (auto refusal = create_token_refusal(req))
            return std::move(*refusal);
        const std::string token = random_id();
        const auto expire_time = std::chrono::system_clock::now() + options.token_lifetime;
        {
            std::lock_guard lock(mutex);
            issued_tokens[token] = expire_time;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(expire_time.time_since_epoch());
        return json_answer(200,
                           Json{{"ErrMsg", ""},
                                {"NlsRequestId", random_id()},
                                {"RequestId", random_id()},
                                {"Token", {{"ExpireTime", seconds.count()}, {"Id", token}, {"UserId", "1234567890"}}}});
    }

    Answer probe_answer(const httplib::Request& req)
    {
        if (req.path == "/probe-redirect")
            return redirect(base_url() + "/");
        return {200, "text/html", "ok", {}};
    }

    Answer short_text_answer(const httplib::Request& req, bool over_limit)
    {
        const std::string token = req.get_param_value("token");
        if (!token_valid(token))
            return short_error(400, token_expired_code, "Gateway:ACCESS_DENIED:The token '" + token + "' has expired!");
        if (!options.appkeys.count(req.get_param_value("appkey")))
            return short_error(400, unknown_appkey_code, "Meta:ACCESS_DENIED:The appkey not exists!");
        if (over_limit)
            return short_error(400, too_many_requests_code, "Gateway:TOO_MANY_REQUESTS:Too many requests!");
        const std::string text = req.get_param_value("text");
        if (text.empty())
            return short_error(400, bad_request_code, "Meta:PARAMETER_INVALID:Text is empty!");
        if (auto problem = parameter_problem(req))
            return short_error(400, bad_request_code, *problem);
        const std::string format = req.has_param("format") ? req.get_param_value("format") : "pcm";
        Audio audio = speak(speech_request(req, text), format);
        if (!audio.problem.empty())
            return short_error(500, server_error_code, "Gateway:SERVER_ERROR:" + audio.problem + "!");
        // The service labels every short-text answer audio/mpeg, whatever the format.
        return {200, "audio/mpeg", std::move(audio.bytes), {}};
    }

    // The first required member of a submission that is missing or of the wrong type.
    static std::optional<std::string> missing_member(const Json& body)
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

    Answer submit_answer(const httplib::Request& req)
    {
        if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
            return long_error(400, bad_request_code, "Content-Type must be application/json");
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object())
            return long_error(400, bad_request_code, "The request body is not a JSON object");
        if (auto member = missing_member(body))
            return long_error(400, bad_request_code, "Missing or invalid " + *member);
        const auto appkey = body["header"]["appkey"].get<std::string>();
        const auto text = body["payload"]["tts_request"]["text"].get<std::string>();
        const auto format = body["payload"]["tts_request"]["format"].get<std::string>();
        const auto voice = body["payload"]["tts_request"]["voice"].get<std::string>();
        const Json& request = body["payload"]["tts_request"];
        const bool subtitles = request.contains("enable_subtitle") && request["enable_subtitle"] == true;
        if (!token_valid(body["header"]["token"].get<std::string>()))
            return long_error(400, token_expired_code, "Token expired or invalid");
        if (!options.appkeys.count(appkey))
            return long_error(400, unknown_appkey_code, "The appkey not exists!");
        if (!options.long_text_appkeys.count(appkey))
            return long_error(403, long_text_not_enabled_code,
                              "The long-text speech synthesis service is not enabled for this appkey");
        if (!is_known_format(format))
            return long_error(400, bad_request_code, "Illegal format");
        if (text.empty())
            return long_error(400, bad_request_code, "Text is empty");
        const std::string task_id = random_id();
        {
            std::lock_guard lock(mutex);
            tasks[task_id] =
                Task{appkey, text, format, voice, subtitles, options.running_polls, std::chrono::steady_clock::now()};
        }
        // Like the service, the stand-in speaks while the client polls.
        speak_ahead({text, voice}, format);
        return json_answer(200, Json{{"status", 200},
                                     {"error_code", success_code},
                                     {"error_message", "SUCCESS"},
                                     {"request_id", random_id()},
                                     {"data", {{"task_id", task_id}}}});
    }

    Answer poll_result(const std::string& task_id, const std::string& message, Json audio_address,
                       std::optional<Json> sentences = std::nullopt)
    {
        Json data{{"task_id", task_id}, {"audio_address", std::move(audio_address)}, {"notify_custom", nullptr}};
        if (sentences)
            data["sentences"] = std::move(*sentences);
        return json_answer(200, Json{{"status", 200},
                                     {"error_code", success_code},
                                     {"error_message", message},
                                     {"request_id", random_id()},
                                     {"data", std::move(data)}});
    }

    // The times of the task's speech as the service writes them, strings of milliseconds, or
    // bent by a timing fault.
    static std::optional<Json> sentence_times(const Audio& audio, std::optional<FaultKind> bent)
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

    Answer poll_answer(const httplib::Request& req, std::optional<FaultKind> timing_fault = std::nullopt)
    {
        if (!token_valid(req.get_param_value("token")))
            return long_error(400, token_expired_code, "Token expired or invalid");
        const std::string task_id = req.get_param_value("task_id");
        std::optional<std::string> format;
        bool running = false;
        std::optional<SpeechRequest> subtitled;  // the speech whose times the answer carries
        {
            std::lock_guard lock(mutex);
            auto task = tasks.find(task_id);
            if (task != tasks.end() && task->second.appkey == req.get_param_value("appkey")) {
                format = task->second.format;
                if (task->second.subtitles)
                    subtitled = SpeechRequest{task->second.text, task->second.voice};
                const bool young =
                    std::chrono::steady_clock::now() - task->second.submitted < options.long_task_duration;
                const bool owed = task->second.running_polls_owed > 0;
                running = young || owed;
                if (owed)
                    --task->second.running_polls_owed;
            }
        }
        if (!format)
            return long_error(400, bad_request_code, "Task not found");
        if (running)
            return poll_result(task_id, "RUNNING", nullptr);
        const std::string address = base_url() + "/audio/" + task_id + "." + *format;
        if (!subtitled)
            return poll_result(task_id, "SUCCESS", address);
        Audio audio = speak(*subtitled, *format);
        if (!audio.problem.empty())
            return long_error(500, server_error_code, audio.problem);
        return poll_result(task_id, "SUCCESS", address, sentence_times(audio, timing_fault));
    }

    Answer task_audio_answer(const httplib::Request& req)
    {
        static const std::regex audio_path(R"(/audio/([0-9a-f]{32})\.(mp3|wav|pcm))");
        std::smatch match;
        if (!std::regex_match(req.path, match, audio_path))
            return not_found();
        SpeechRequest speech;  // long-text requests carry no rate or volume
        {
            std::lock_guard lock(mutex);
            auto task = tasks.find(match[1]);
            if (task == tasks.end())
                return not_found();
            speech.text = task->second.text;
            speech.voice = task->second.voice;
        }
        Audio audio = speak(speech, match[2].str());
        if (!audio.problem.empty())
            return {500, "text/plain", audio.problem, {}};
        return {200, content_type_of_audio(match[2]), std::move(audio.bytes), {}};
    }

    Answer normal_answer(const httplib::Request& req, Step step, bool over_limit)
    {
        switch (step) {
        case Step::probe:
            return probe_answer(req);
        case Step::token_probe:
        case Step::synthesis_check:
        case Step::synthesis_download:
            return short_text_answer(req, over_limit);
        case Step::long_submit:
            return submit_answer(req);
        case Step::long_poll:
            return poll_answer(req);
        case Step::audio_check:
        case Step::audio_download:
            return task_audio_answer(req);
        case Step::create_token:
            return create_token_answer(req);
        case Step::other:
            break;
        }
        return not_found();
    }

    // --- faults ---

    Answer status_answer(Step step, int status, const std::string& message)
    {
        const std::string said = message.empty() ? error_message_for_status(status) : message;
        if (step == Step::create_token)
            return openapi_error(status, "ServiceUnavailable", said);
        return coded_error(step, status, status * 100000, said);
    }

    // An error answer in the form of the step's interface.
    Answer coded_error(Step step, int status, int code, const std::string& message)
    {
        if (is_long_text(step))
            return long_error(status, code, message);
        return short_error(status, code, message);
    }

    Answer replacing_answer(const Fault& fault, const httplib::Request& req, Step step)
    {
        switch (fault.kind) {
        case FaultKind::status:
            return status_answer(step, fault.status, fault.message);
        case FaultKind::too_many_requests:
            return coded_error(step, fault.status, too_many_requests_code,
                               "Gateway:TOO_MANY_REQUESTS:Too many requests!");
        case FaultKind::token_expired:
            return coded_error(step, fault.status, token_expired_code, "Gateway:ACCESS_DENIED:The token has expired!");
        case FaultKind::empty_body:
            return {fault.status, "text/plain", "", {}};
        case FaultKind::huge_body:
            return {fault.status, "text/plain", std::string(huge_body_size, 'x'), {}};
        case FaultKind::not_json:
            return {200, "text/html", "<html>oops", {}};
        case FaultKind::redirect_loop:
            return redirect(base_url() + req.target);
        case FaultKind::redirect_to_ftp:
            return redirect("ftp://127.0.0.1" + req.path);
        case FaultKind::missing_members:
            return {200, "application/json", "{}", {}};
        case FaultKind::bad_audio_address:
            return poll_result(req.get_param_value("task_id"), "SUCCESS", "ftp://127.0.0.1/x.mp3");
        case FaultKind::sentences_missing:
        case FaultKind::sentences_decreasing:
        case FaultKind::sentences_past_end:
            return poll_answer(req, fault.kind);
        case FaultKind::task_failed:
            return json_answer(200, Json{{"status", 200},
                                         {"error_code", fault.status},
                                         {"error_message", "Task failed: the synthesis engine gave up"},
                                         {"request_id", random_id()},
                                         {"data",
                                          {{"task_id", req.get_param_value("task_id")},
                                           {"audio_address", nullptr},
                                           {"notify_custom", nullptr}}}});
        case FaultKind::redirect_elsewhere:
            return {fault.status, "text/html", {}, other_origin() + req.path};
        case FaultKind::no_content:
            return {204, {}, {}, {}};
        default:
            return not_found();  // the transport faults never come here
        }
    }

    // The normal answer with its body or headers bent, still sent as one whole answer.
    static Answer bent_answer(const Fault& fault, Answer normal, httplib::Response& res)
    {
        switch (fault.kind) {
        case FaultKind::partial_content:
            return {206, normal.content_type, normal.body.substr(0, 8), {}};
        case FaultKind::foreign_bytes:
            return {200, normal.content_type, std::string(4096, 'x'), {}};
        case FaultKind::huge_header:
            res.set_header("X-Filler", std::string(200 * 1024, 'h'));
            break;
        case FaultKind::many_headers:
            for (int line = 0; line < 100; ++line)
                res.set_header("X-Filler-" + std::to_string(line), std::string(1024, 'h'));
            break;
        default:
            break;
        }
        return normal;
    }

    static bool bends_normal_answer(FaultKind kind)
    {
        return kind == FaultKind::partial_content || kind == FaultKind::foreign_bytes ||
               kind == FaultKind::huge_header || kind == FaultKind::many_headers;
    }

    std::string other_origin() const
    {
        std::lock_guard lock(mutex);
        return elsewhere;
    }

    bool is_stopping() const
    {
        std::lock_guard lock(mutex);
        return stopping;
    }

    void answer(const httplib::Request& req, httplib::Response& res)
    {
        const auto arrival = std::chrono::steady_clock::now();
        const Step step = classify(req);
        const RecordPlace place = log.record(req, step);
        // Shared with the body's sender, which may still be sending after this handler returns.
        auto slot = std::make_shared<InFlightSlot>(*this, step, req.get_param_value("appkey"), connection_of(req));
        const bool over_limit = slot->over_limit();
        // The probe page stands for another site: the path's round trip slows it, the service's latency does not.
        const auto first_byte = arrival + options.round_trip +
                                (step == Step::probe ? std::chrono::milliseconds(0) : options.first_byte_latency);
        const std::optional<Fault> fault = take_fault(step);
        const auto shaped = [&](Answer answer) {
            send_shaped(std::move(answer), first_byte, std::move(slot), place, req, res);
        };
        if (!fault)
            return shaped(normal_answer(req, step, over_limit));
        switch (fault->kind) {
        case FaultKind::delay:
            pause_while_connected(req, fault->duration);
            if (client_gone(req))
                return close_connection(req);
            return shaped(normal_answer(req, step, over_limit));
        case FaultKind::stall:
            pause_while_connected(req, fault->duration);
            return close_connection(req);
        case FaultKind::reset:
            return reset_connection(req);
        case FaultKind::drop: {
            Answer normal = normal_answer(req, step, over_limit);
            const std::size_t announced = normal.body.size();
            return send_cut(std::move(normal), announced, announced / 2, place, res);
        }
        case FaultKind::cut_body: {
            Answer normal = normal_answer(req, step, over_limit);
            const std::size_t sent = normal.body.size();
            return send_cut(std::move(normal), sent + std::max<std::size_t>(sent, 1024), sent, place, res);
        }
        case FaultKind::huge_length: {
            Answer normal = normal_answer(req, step, over_limit);
            const std::size_t sent = normal.body.size();
            return send_cut(std::move(normal), huge_length, sent, place, res);
        }
        case FaultKind::trickle:
            return send_paced(normal_answer(req, step, over_limit), trickle_bytes_per_second, std::move(slot), place,
                              req, res);
        case FaultKind::endless_body:
            return send_endless(normal_answer(req, step, over_limit), res);
        default:
            if (bends_normal_answer(fault->kind))
                return shaped(bent_answer(*fault, normal_answer(req, step, over_limit), res));
            return shaped(replacing_answer(*fault, req, step));
        }
    }

    static void set_status_and_location(const Answer& answer, httplib::Response& res)
    {
        res.status = answer.status;
        if (!answer.location.empty())
            res.set_header("Location", answer.location);
    }

    // Moves the body in: audio answers run to megabytes.
    void send(Answer answer, RecordPlace place, httplib::Response& res)
    {
        set_status_and_location(answer, res);
        if (!answer.content_type.empty())
            res.set_header("Content-Type", answer.content_type);
        log.count_body_bytes(place, answer.body.size());
        res.body = std::move(answer.body);
    }

    // The body at `rate` bytes a second.
    void send_paced(Answer answer, std::size_t rate, std::shared_ptr<InFlightSlot> slot, RecordPlace place,
                    const httplib::Request& req, httplib::Response& res)
    {
        set_status_and_location(answer, res);
        const std::size_t size = answer.body.size();
        const int connection = connection_of(req);
        res.set_content_provider(size, answer.content_type,
                                 paced_body(std::move(answer.body), rate, std::move(slot), place, connection));
    }

    // The body's first bytes over and over, until the client gives up.
    void send_endless(Answer answer, httplib::Response& res)
    {
        set_status_and_location(answer, res);
        std::string block = answer.body.substr(0, 16 * 1024);
        block.resize(16 * 1024, 'x');
        res.set_chunked_content_provider(answer.content_type,
                                         [this, block = std::move(block)](std::size_t, httplib::DataSink& sink) {
                                             return !is_stopping() && sink.write(block.data(), block.size());
                                         });
    }

    // Holds the answer back until its first byte is due, then sends it at the body rate.
    void send_shaped(Answer answer, std::chrono::steady_clock::time_point first_byte,
                     std::shared_ptr<InFlightSlot> slot, RecordPlace place, const httplib::Request& req,
                     httplib::Response& res)
    {
        if (std::chrono::steady_clock::now() < first_byte && !pause_until(first_byte))
            return close_connection(req);
        if (options.body_bytes_per_second == 0)
            return send(std::move(answer), place, res);
        send_paced(std::move(answer), options.body_bytes_per_second, std::move(slot), place, req, res);
    }

    // Waits until `due` on the connection `fd` of a client that is reading an answer; false when
    // the service stops or the client hangs up first. The hang-up is noticed at once, not only at
    // the next slice that fails to go out: a server far away has noticed it before the client's
    // next connection is made.
    bool client_listens_until(std::chrono::steady_clock::time_point due, int fd)
    {
        if (fd < 0)
            return pause_until(due);
        constexpr std::chrono::milliseconds longest_look{5};  // how late a stop is noticed
        for (;;) {
            if (is_stopping())
                return false;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            if (client_gone(fd, std::clamp(left, std::chrono::milliseconds(0), longest_look)))
                return false;
            if (left <= longest_look)
                return true;
        }
    }

    // Sends the body in slices of a hundredth of a second each, every slice once its last
    // byte is due, so that the last byte leaves size / rate after the first.
    httplib::ContentProvider paced_body(std::string body, std::size_t rate, std::shared_ptr<InFlightSlot> slot,
                                        RecordPlace place, int fd)
    {
        const std::size_t slice = std::max<std::size_t>(1, rate / 100);
        return [this, rate, slice, place, fd, start = std::chrono::steady_clock::now(), slot = std::move(slot),
                body = std::make_shared<const std::string>(std::move(body))](std::size_t offset, std::size_t,
                                                                             httplib::DataSink& sink) {
            const std::size_t length = std::min(slice, body->size() - offset);
            const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(static_cast<double>(offset + length) / rate));
            if (!client_listens_until(due, fd))
                return false;
            // Counted before it goes out, so that a client that has read the whole body finds it counted.
            log.count_body_bytes(place, length);
            return sink.write(body->data() + offset, length);
        };
    }

    // Announces `announced` bytes, sends the first `sent` of the body, then gives up on the
    // connection: a provider that returns false makes httplib close it.
    void send_cut(Answer answer, std::size_t announced, std::size_t sent, RecordPlace place, httplib::Response& res)
    {
        set_status_and_location(answer, res);
        answer.body.resize(std::min(sent, answer.body.size()));
        log.count_body_bytes(place, answer.body.size());
        res.set_content_provider(
            announced, answer.content_type,
            [body = std::move(answer.body)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset < body.size())
                    sink.write(body.data() + offset, body.size() - offset);
                return false;
            });
    }

    // --- life cycle ---

    // A TLS handshake is answered two round trips late, for TCP's handshake and its own.
    TlsServer::HandshakeHold handshake_hold()
    {
        if (options.round_trip.count() == 0)
            return {};
        return [this] { return pause(2 * options.round_trip); };
    }
};

Service::Service(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Service::~Service()
{
    stop();
}

int Service::start(int port)
{
    return impl_->server.start(port);
}

void Service::stop()
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->server.stop();
}

int Service::port() const
{
    return impl_->server.port();
}

std::string Service::host() const
{
    return "127.0.0.1:" + std::to_string(port());
}

std::string Service::base_url() const
{
    return impl_->base_url();
}

void Service::add_fault(Step step, Fault fault)
{
    std::lock_guard lock(impl_->mutex);
    impl_->faults.push_back({step, fault});
}

void Service::clear_faults()
{
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

void Service::set_other_origin(std::string origin)
{
    std::lock_guard lock(impl_->mutex);
    impl_->elsewhere = std::move(origin);
}

void Service::set_tokens(std::set<std::string> tokens)
{
    std::lock_guard lock(impl_->mutex);
    impl_->options.tokens = std::move(tokens);
}

std::vector<RecordedRequest> Service::requests() const
{
    return impl_->log.all();
}

std::vector<RecordedRequest> Service::requests(Step step) const
{
    return impl_->log.of(step);
}

void Service::clear_requests()
{
    impl_->log.clear();
    std::lock_guard lock(impl_->mutex);
    impl_->peak.clear();
}

void Service::set_running_polls(int polls)
{
    std::lock_guard lock(impl_->mutex);
    impl_->options.running_polls = polls;
}

int Service::peak_in_flight() const
{
    std::lock_guard lock(impl_->mutex);
    int highest = 0;
    for (const auto& [appkey, count] : impl_->peak)
        highest = std::max(highest, count);
    return highest;
}

std::string Service::audio_for(const std::string& text, const std::string& format, const std::string& voice,
                               int speech_rate, int volume)
{
    return speak({text, voice, speech_rate, volume}, format).bytes;
}

std::vector<SpokenSentence> Service::sentences_for(const std::string& text, const std::string& format,
                                                   const std::string& voice)
{
    return speak({text, voice}, format).sentences;
}

}  // namespace standin
