#include "stand_in_service.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "long_text.h"
#include "service_common.h"
#include "short_text.h"
#include "token_service.h"

namespace standin {
namespace {

constexpr char token_probe_text[] = "你好";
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

}  // namespace

struct Service::Impl {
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
        : options(std::move(opts)), tokens(options), short_text(options, tokens), tasks(options, tokens),
          server(
              options, [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); },
              handshake_hold())
    {}

    Options options;
    TokenService tokens;
    ShortText short_text;
    LongTextTasks tasks;

    mutable std::mutex mutex;
    std::condition_variable wake;  // delays and stalls wait on it, so that stop() cuts them short
    bool stopping = false;
    std::vector<ProgrammedFault> faults;
    RequestLog log;
    std::set<const InFlightSlot*> in_flight;  // the synthesis requests counted now
    std::map<std::string, int> peak;
    std::string elsewhere = "http://127.0.0.1:1";
    TlsServer server;  // last: its workers use all the above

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

    Answer probe_answer(const httplib::Request& req)
    {
        if (req.path == "/probe-redirect")
            return redirect(base_url() + "/");
        return {200, "text/html", "ok", {}};
    }

    Answer normal_answer(const httplib::Request& req, Step step, bool over_limit)
    {
        switch (step) {
        case Step::probe:
            return probe_answer(req);
        case Step::token_probe:
        case Step::synthesis_check:
        case Step::synthesis_download:
            return short_text.answer(req, over_limit);
        case Step::long_submit:
            return tasks.submit_answer(req);
        case Step::long_poll:
            return tasks.poll_answer(req, base_url());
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

    // --- faults ---

    Answer status_answer(Step step, int status, const std::string& message)
    {
        const std::string said = message.empty() ? error_message_for_status(status) : message;
        if (step == Step::create_token)
            return TokenService::error(status, "ServiceUnavailable", said);
        return coded_error(step, status, status * 100000, said);
    }

    // An error answer in the form of the step's interface.
    Answer coded_error(Step step, int status, int code, const std::string& message)
    {
        if (is_long_text(step))
            return LongTextTasks::error(status, code, message);
        return ShortText::error(status, code, message);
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
            return LongTextTasks::finished(req.get_param_value("task_id"), "ftp://127.0.0.1/x.mp3");
        case FaultKind::sentences_missing:
        case FaultKind::sentences_decreasing:
        case FaultKind::sentences_past_end:
            return tasks.poll_answer(req, base_url(), fault.kind);
        case FaultKind::task_failed:
            return LongTextTasks::failed(req.get_param_value("task_id"), fault.status);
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
    std::lock_guard lock(impl_->mutex);
    impl_->peak.clear();
}

void Service::set_running_polls(int polls)
{
    impl_->tasks.set_running_polls(polls);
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
