// What the stand-in's interfaces share: an answer before it goes on the wire, the service's
// status codes and ids, the record of requests, and the HTTPS server with its connections.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "speech_engine.h"
#include "stand_in_service.h"

namespace standin {

using Json = nlohmann::ordered_json;

// A commercial account's concurrency at the service: the most requests a client may have in
// flight at once, which the server must take in without delay.
constexpr int most_in_flight = 200;

// The service's own codes in its answers' bodies.
constexpr int success_code = 20000000;
constexpr int bad_request_code = 40000000;
constexpr int token_expired_code = 40000001;
constexpr int too_many_requests_code = 40000005;
// The service's code for a parameter value it cannot serve: a sample rate the voice lacks, or
// SSML it cannot read ("Illegal ssml text"). The service documents no code for these; the
// stand-in answers 40000003, its gateway's "parameter invalid", which a client can tell apart
// from the 40000000 of a malformed request.
constexpr int parameter_invalid_code = 40000003;
constexpr int server_error_code = 50000000;
constexpr int unknown_appkey_code = 40020105;

// What a synthesis request sent to be said, and what the stand-in spoke of it.
struct SpokenRecord {
    std::string sent_text;
    std::string spoken_text;         // as RecordedRequest::spoken_text
    std::size_t cut_characters = 0;  // past the short-text limit, not spoken
    std::size_t limit = 0;           // the short-text limit it met; 0 for none
};

// What a synthesis request asks the engine to say, and in which format.
struct PlannedSpeech {
    SpeechRequest speech;
    std::string format;
    SpokenRecord record;
    std::vector<std::string> unheeded{};  // what the request asks that the stand-in does not do, as "<speak rate>"
};

// One answer before it goes on the wire, so a fault can still bend it.
struct Answer {
    int status = 200;
    std::string content_type;
    std::string body;
    std::string location;
    bool prepared = false;  // the body is audio prepared ahead, not spoken for this request
};

// The audio of a planned speech: prepared ahead, or else the engine's.
struct Voiced {
    Audio audio;
    bool prepared = false;
};
Voiced voiced(const PlannedSpeech& speech, const PreparedSpeech& prepared);

// A request the service refuses: its answer, and why, for the log, when the answer does not tell.
struct Refusal {
    Answer answer;
    std::string reason{};
};

// A call that the service bills: whose, what it was, and what it had spoken.
struct BilledCall {
    std::string appkey;
    std::string what;  // "short-text synthesis", "long-text task <id>"
    SpokenRecord spoken;
};

// The answer of a synthesis request, the call it was billed as when it reached synthesis, and
// what the log should say of it besides.
struct SynthesisAnswer {
    Answer answer;
    std::optional<BilledCall> billed = std::nullopt;
    std::vector<std::string> notes{};
};

// The log's notes of a synthesis (`what`, such as "short-text synthesis") of the appkey: why it was
// refused, or what it asked that the stand-in does not do.
std::vector<std::string> notes_of(const std::string& what, const std::string& appkey, const Refusal& refusal);
std::vector<std::string> notes_of(const std::string& what, const std::string& appkey, const PlannedSpeech& speech);

Answer json_answer(int status, const Json& body);
Answer redirect(std::string location);
Answer not_found();

// 32 hex digits, as the service's task, request and token ids.
std::string random_id();

// "mp3", "wav" or "pcm", the formats both synthesis interfaces speak.
bool is_known_format(const std::string& format);

// The token in the X-NLS-Token header, where the service takes it in place of a parameter;
// `otherwise` when there is no such header.
std::string token_of(const httplib::Request& req, std::string otherwise);

// Where a request's record is, for what is learned after its handler returned; `era` tells a
// record from one that replaced it after a clear.
struct RecordPlace {
    std::uint64_t era = 0;
    std::size_t index = 0;
};

// Every request as it came, and how much of each answer's body went out.
class RequestLog {
public:
    RecordPlace record(const httplib::Request& req, Step step);
    void count_body_bytes(RecordPlace place, std::size_t bytes);
    void note_billed(RecordPlace place, const SpokenRecord& spoken);
    void note_prepared(RecordPlace place);
    std::vector<RecordedRequest> all() const;
    std::vector<RecordedRequest> of(Step step) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> recorded_;
    std::uint64_t era_ = 0;
};

// The lines the service writes of what it did, each also handed to the sink when there is one;
// they never hold a token.
class ServiceLog {
public:
    explicit ServiceLog(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}
    void write(const std::string& line);
    std::vector<std::string> lines() const;
    void clear();

private:
    const std::function<void(const std::string&)> sink_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The connection under a request: its socket (-1 without TLS), and the hang-ups, closes and
// resets that a real server and network make.
int connection_of(const httplib::Request& req);
// Whether the client on connection `fd` closes its end within `wait`.
bool client_gone(int fd, std::chrono::milliseconds wait = {});
bool client_gone(const httplib::Request& req);
// Closes the connection under httplib's feet, so that nothing at all reaches the client.
void close_connection(const httplib::Request& req);
// Aborts the connection: the kernel sends a reset at once.
void reset_connection(const httplib::Request& req);

// httplib's HTTPS server on 127.0.0.1, one request a connection, serving on a thread of its own.
class TlsServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // Returns false to refuse the handshake.
    using HandshakeHold = std::function<bool()>;

    // `hold`, when given, runs once a connection's ClientHello has come, and the server's
    // answer to it waits until it returns.
    TlsServer(const Options& options, const Handler& handler, HandshakeHold hold);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    // Returns the port (a free one for 0), or 0 when it could not listen.
    int start(int port);
    void stop();
    int port() const { return port_; }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    static int hold_handshake(SSL* ssl, int* alert, void* self);
    void listen();

    httplib::SSLServer server_;
    HandshakeHold hold_;
    int listening_socket_ = -1;
    std::thread listener_;
    std::atomic<bool> listener_done_{false};
    int port_ = 0;
};

}  // namespace standin
