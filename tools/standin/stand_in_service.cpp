// The service's parts wired together: each request is classified, recorded and counted, meets
// the fault programmed for its step, if any, and is answered by its interface.
#include "stand_in_service.h"

#include "billing.h"
#include "fault_plan.h"
#include "in_flight.h"
#include "long_text.h"
#include "pacing.h"
#include "service_common.h"
#include "short_text.h"
#include "token_service.h"

namespace standin {
namespace {

constexpr char token_probe_text[] = "你好";

bool is_short_text(const httplib::Request& req)
{
    return req.path == "/stream/v1/tts" && (req.method == "GET" || req.method == "POST");
}

Step classify(const httplib::Request& req, const ShortTextRequest& synthesis)
{
    const bool has_user_agent = req.has_header("User-Agent");
    if (req.method == "GET" && req.path == "/" && req.has_param("Action"))
        return Step::create_token;
    if (req.method == "GET" && (req.path == "/" || req.path == "/probe-redirect"))
        return Step::probe;
    if (is_short_text(req)) {
        if (synthesis.value("text") == token_probe_text)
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

// The speech the route plans for a request of these parameters, or its refusal.
tl::expected<PlannedSpeech, Refusal> planned(const SpeechParameters& parameters, Route route,
                                             std::size_t short_text_limit = Options{}.short_text_limit)
{
    if (route == Route::long_text)
        return LongTextTasks::speech_for(Json{{"text", parameters.text},
                                              {"format", parameters.format},
                                              {"voice", parameters.voice},
                                              {"sample_rate", parameters.sample_rate},
                                              {"speech_rate", parameters.speech_rate},
                                              {"volume", parameters.volume},
                                              {"pitch_rate", parameters.pitch_rate}});
    ShortTextRequest request;
    request.parameters = {{"text", parameters.text},
                          {"format", parameters.format},
                          {"voice", parameters.voice},
                          {"sample_rate", std::to_string(parameters.sample_rate)},
                          {"speech_rate", std::to_string(parameters.speech_rate)},
                          {"volume", std::to_string(parameters.volume)},
                          {"pitch_rate", std::to_string(parameters.pitch_rate)}};
    return ShortText::speech_for(request, short_text_limit);
}

// The connectivity probe's page stands for another site on the internet.
Answer probe_answer(const httplib::Request& req, const std::string& base_url)
{
    if (req.path == "/probe-redirect")
        return redirect(base_url + "/");
    return {200, "text/html", "ok", {}};
}

}  // namespace

struct Service::Impl {
    explicit Impl(Options opts)
        : options(std::move(opts)), tokens(options), short_text(options, tokens, prepared),
          tasks(options, tokens, prepared), faults(tasks), service_log(options.log_sink), billing(log, service_log),
          in_flight(options.max_in_flight_per_appkey), pacer(log, options.body_bytes_per_second),
          server(
              options, [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); },
              handshake_hold())
    {}

    const Options options;
    TokenService tokens;
    PreparedSpeech prepared;
    ShortText short_text;
    LongTextTasks tasks;
    FaultPlan faults;
    RequestLog log;
    ServiceLog service_log;
    Billing billing;
    InFlightCounter in_flight;
    Pacer pacer;
    TlsServer server;  // last: its workers use all the above

    // A TLS handshake is answered two round trips late, for TCP's handshake and its own.
    TlsServer::HandshakeHold handshake_hold()
    {
        if (options.round_trip.count() == 0)
            return {};
        return [this] { return pacer.pause(2 * options.round_trip); };
    }

    // The path's round trip delays every answer; the service's latency all but the probe page's.
    std::chrono::steady_clock::time_point first_byte_due(std::chrono::steady_clock::time_point arrival, Step step) const
    {
        return arrival + options.round_trip +
               (step == Step::probe ? std::chrono::milliseconds(0) : options.first_byte_latency);
    }

    Answer normal_answer(const httplib::Request& req, Step step, const ShortTextRequest& synthesis, bool over_limit,
                         RecordPlace place)
    {
        switch (step) {
        case Step::probe:
            return probe_answer(req, server.base_url());
        case Step::token_probe:
        case Step::synthesis_check:
        case Step::synthesis_download:
            return billing.settle(short_text.answer(synthesis, over_limit), place);
        case Step::long_submit:
            return billing.settle(tasks.submit_answer(req), place);
        case Step::long_poll:
            return tasks.poll_answer(req, server.base_url());
        case Step::audio_check:
        case Step::audio_download:
            return tasks.audio_answer(req);
        case Step::create_token:
            return tokens.create_token_answer(req);
        case Step::other:
            break;
        }
        return not_found();
    }

    void answer(const httplib::Request& req, httplib::Response& res)
    {
        const auto arrival = std::chrono::steady_clock::now();
        const ShortTextRequest synthesis = is_short_text(req) ? short_text_request(req) : ShortTextRequest{};
        const Step step = classify(req, synthesis);
        Exchange exchange{req, res, log.record(req, step), in_flight.enter(step, synthesis.value("appkey"), req),
                          first_byte_due(arrival, step)};
        const auto normal = [&] {
            Answer reply = normal_answer(req, step, synthesis, exchange.slot->over_limit(), exchange.place);
            if (reply.prepared)
                log.note_prepared(exchange.place);
            return reply;
        };
        const std::optional<Fault> fault = faults.take(step);
        if (!fault)
            return pacer.send_shaped(normal(), exchange);
        if (is_transport_fault(fault->kind))
            return pacer.send_through_fault(*fault, normal, exchange);
        if (bends_normal_answer(fault->kind))
            return pacer.send_shaped(bent_answer(*fault, normal(), res), exchange);
        pacer.send_shaped(faults.replacing_answer(*fault, req, step, server.base_url()), exchange);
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
    impl_->pacer.stop();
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
    return impl_->server.base_url();
}

void Service::add_fault(Step step, Fault fault)
{
    impl_->faults.add(step, std::move(fault));
}

void Service::clear_faults()
{
    impl_->faults.clear();
}

void Service::set_other_origin(std::string origin)
{
    impl_->faults.set_other_origin(std::move(origin));
}

void Service::set_tokens(std::set<std::string> tokens)
{
    impl_->tokens.set_tokens(std::move(tokens));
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
    impl_->in_flight.clear_peak();
    impl_->billing.clear();
    impl_->service_log.clear();
}

tl::expected<void, std::string> Service::prepare(const SpeechParameters& parameters, Route route)
{
    const auto speech = planned(parameters, route, impl_->short_text.limit());
    if (!speech) {
        const Json refusal = Json::parse(speech.error().answer.body, nullptr, false);
        std::string message = refusal.value("message", refusal.value("error_message", std::string()));
        if (!speech.error().reason.empty())
            message += " (" + speech.error().reason + ")";
        return tl::make_unexpected("refused: " + message);
    }
    return impl_->prepared.prepare(speech->speech, speech->format);
}

void Service::set_short_text_limit(std::size_t limit)
{
    impl_->short_text.set_limit(limit);
}

void Service::clear_prepared()
{
    impl_->prepared.clear();
}

int Service::billed_calls(const std::string& appkey) const
{
    return impl_->billing.calls(appkey);
}

std::vector<std::string> Service::log() const
{
    return impl_->service_log.lines();
}

void Service::set_running_polls(int polls)
{
    impl_->tasks.set_running_polls(polls);
}

void Service::set_max_in_flight_per_appkey(int limit)
{
    impl_->in_flight.set_limit(limit);
}

int Service::peak_in_flight() const
{
    return impl_->in_flight.peak();
}

std::string Service::audio_for(const SpeechParameters& parameters, Route route)
{
    const auto speech = planned(parameters, route);
    return speech ? speak(speech->speech, speech->format).bytes : std::string();
}

std::string Service::audio_for(const std::string& text, const std::string& format, const std::string& voice,
                               int speech_rate, int volume)
{
    return audio_for({text, format, voice, speech_rate, volume}, Route::long_text);
}

std::vector<SpokenSentence> Service::sentences_for(const SpeechParameters& parameters)
{
    const auto speech = planned(parameters, Route::long_text);
    return speech ? speak(speech->speech, speech->format).sentences : std::vector<SpokenSentence>();
}

std::vector<SpokenSentence> Service::sentences_for(const std::string& text, const std::string& format,
                                                   const std::string& voice)
{
    return sentences_for({text, format, voice});
}

}  // namespace standin
