// A local stand-in of the cloud speech service, spoken over real HTTPS on loopback.
// Tests run it in-process, program faults into it and read back what it received;
// the talvenir-standin executable runs it for manual tries.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "speech_engine.h"

namespace standin {

// Certificates made for one test run: a fresh CA and a server certificate it signed.
struct Pki {
    std::filesystem::path ca_cert;      // PEM; clients trust this file
    std::filesystem::path server_cert;  // PEM; the server's certificate
    std::filesystem::path server_key;   // PEM; the server's private key
    std::filesystem::path ca_folder;    // the CA alone in a hashed folder, as `openssl rehash` makes one
};

// Writes ca.pem, server.pem, server-key.pem and the folder ca-hashed under `dir` (created if missing).
// `host_names` go into the server certificate's subjectAltName: IP addresses as
// IP entries, anything else as DNS entries.
Pki make_pki(const std::filesystem::path& dir, const std::vector<std::string>& host_names = {"127.0.0.1", "localhost"});

// What a request was, as far as the service can tell from the request alone.
enum class Step {
    probe,               // GET / (the connectivity probe's page) or /probe-redirect
    token_probe,         // GET or POST /stream/v1/tts with text 你好
    synthesis_check,     // GET or POST /stream/v1/tts with another text and a user-agent header
    synthesis_download,  // GET or POST /stream/v1/tts with another text and no user-agent header
    long_submit,         // POST /rest/v1/tts/async
    long_poll,           // GET /rest/v1/tts/async
    audio_check,         // GET /audio/<task>, with a user-agent header
    audio_download,      // GET /audio/<task>, without a user-agent header
    create_token,        // GET /?Action=CreateToken&... on the meta host (the same server here)
    other,
};

enum class FaultKind {
    status,              // answer `status` with a small JSON error body
    drop,                // send the headers and part of the body, then close the connection
    stall,               // send nothing at all for `duration`, then close
    delay,               // wait `duration`, then answer normally
    reset,               // reset the connection (TCP RST) before any answer
    too_many_requests,   // answer `status` with the service's status 40000005, as over the concurrency limit
    token_expired,       // answer `status` with the service's status 40000001, as for a token that expired
    cut_body,            // announce a longer Content-Length than the body sent, then close
    huge_body,           // answer `status` with a 10 MB body
    not_json,            // answer 200 with a body that is not JSON
    redirect_loop,       // 302 to the same address, for ever
    redirect_to_ftp,     // 302 to an ftp:// address
    task_failed,         // long_poll only: 200 with error_code `status` (>= 40000000) and an error_message
    missing_members,     // 200 with a JSON object that lacks the members a client reads
    bad_audio_address,   // long_poll only: SUCCESS with an audio_address that is not http(s) (ftp://...)
    empty_body,          // answer `status` with no body at all
    redirect_elsewhere,  // answer `status` (a 3xx) to the same path, without the query, at the other origin
    trickle,             // the normal answer, its body sent at 2 bytes a second
    endless_body,        // 200 with the normal answer's type and a body that never ends, sent at full speed
    huge_length,         // the normal answer announcing a Content-Length of 1 GB, then the connection closed
    no_content,          // 204 and no body
    partial_content,     // 206 with the first 8 bytes of the normal body
    foreign_bytes,       // 200 with the normal answer's type and 4 KB that are no audio format's
    huge_header,         // the normal answer with one header line of 200 KB
    many_headers,        // the normal answer with 100 header lines of 1 KB each
    // long_poll only, for a task that asked for subtitles; a RUNNING answer uses the fault up too.
    sentences_missing,     // SUCCESS without `sentences`
    sentences_decreasing,  // the first two sentences change places, so the times go back
    sentences_past_end,    // the last sentence ends a minute after the audio
};

struct Fault {
    FaultKind kind = FaultKind::status;
    int status = 500;
    std::chrono::milliseconds duration{0};
    int times = 1;          // how many matching requests get the fault; -1 for every one
    std::string message{};  // status: the error body's message instead of the usual one
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string raw_query;                            // the query exactly as it came on the wire, without "?"
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    Step step = Step::other;
    bool tls_resumed = false;  // the connection resumed an earlier TLS session
    // Of the answer's body: what was handed to the connection; with a body rate, slice by slice
    // as each is handed over, so that a client that hangs up early shows.
    std::size_t body_bytes_sent = 0;

    // A synthesis request that reached synthesis is billed (see Service::billed_calls), and then
    // the record tells what it sent and what of it the stand-in spoke.
    bool billed = false;
    std::string sent_text{};  // the text parameter as the service read it
    // What the engine said: SSML tags left out, each reading (pinyin, alias) in place of its word,
    // each pause written as "[500ms]", and a short text only up to its cut.
    std::string spoken_text{};
    // Characters of the sent text that a short-text request lost past Options::short_text_limit.
    std::size_t cut_characters = 0;
    // The answer's audio was prepared ahead (Service::prepare) instead of spoken for it.
    bool prepared = false;
};

// A synthesis request's parameters, as both interfaces take them.
struct SpeechParameters {
    std::string text;
    std::string format = "pcm";
    std::string voice = default_voice;
    int speech_rate = default_speech_rate;
    int volume = default_volume;
    int pitch_rate = default_pitch_rate;
    int sample_rate = default_sample_rate;
};

// The interface a request goes to: GET or POST /stream/v1/tts, or a long-text task.
enum class Route { short_text, long_text };

struct Options {
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
    std::set<std::string> appkeys{"demo-appkey"};            // known appkeys
    std::set<std::string> tokens{"demo-token"};              // tokens that have not expired
    int max_in_flight_per_appkey = 2;                        // a synthesis over this many at once gets 40000005
    std::set<std::string> long_text_appkeys{"demo-appkey"};  // accounts with the long-text service
    int running_polls = 2;  // polls answered RUNNING before a task reports its audio address

    // Shaping like the real service far away; the defaults answer at once, at full speed.
    std::chrono::milliseconds first_byte_latency{0};  // from a request's arrival to its answer (not the probe page)
    std::size_t body_bytes_per_second = 0;            // no answer's body is sent faster; 0: no limit
    std::chrono::milliseconds long_task_duration{0};  // polls also answer RUNNING until a task is this old
    // The path's round trip: a TLS handshake is answered two of them late (for TCP's handshake and
    // its own), every answer, the probe page's too, one more.
    std::chrono::milliseconds round_trip{0};

    // CreateToken: the AccessKeys it knows (ID and Secret), and how long the tokens it makes
    // stay valid; the synthesis routes accept them until then.
    std::map<std::string, std::string> access_keys{{"demo-access-key-id", "demo-access-key-secret"}};
    std::chrono::seconds token_lifetime = std::chrono::hours(24);

    // The service speaks no more of a short text than its first 300 characters (every code point
    // counting, no SSML tag) and drops the rest unsaid. The stand-in cuts so when this is 300;
    // 0, the default for now, cuts nothing: the client's chunks of two 150-character sentences
    // still hold 302 characters with their full stops, and the tests that compose them expect
    // every character spoken.
    std::size_t short_text_limit = 0;

    // Where the service's log lines (Service::log) also go as they are written; none by default.
    std::function<void(const std::string&)> log_sink{};
};

class Service {
public:
    explicit Service(Options options);
    ~Service();  // stops the server, also while requests stall
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Listens on 127.0.0.1 at `port` (0: a free port) and serves on a thread of its own.
    // Returns the port, or 0 when it could not listen.
    int start(int port = 0);
    void stop();

    int port() const;
    std::string host() const;      // "127.0.0.1:<port>", what a gateway host setting holds
    std::string base_url() const;  // "https://127.0.0.1:<port>"

    // Faults are matched by step and consumed in the order they were added.
    void add_fault(Step step, Fault fault);
    void clear_faults();

    // Where redirect_elsewhere points: scheme, host and port, such as "http://127.0.0.1:8080".
    void set_other_origin(std::string origin);

    // Tokens may be added or expired while the service runs.
    void set_tokens(std::set<std::string> tokens);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(Step step) const;
    // Also clears the billed calls, the log and the peak in flight.
    void clear_requests();

    // Speaks now, and keeps until clear_prepared() or the service's end, the audio that a request
    // of these parameters gets on the route (a short-text answer, or a long-text task's audio and
    // times), so that such a request is answered from memory at once however much else is spoken
    // meanwhile: a benchmark's figures then leave out the stand-in's own speech engine. The
    // requests' records tell which answers were prepared. Fails with the service's refusal of the
    // parameters, or with the engine's problem.
    tl::expected<void, std::string> prepare(const SpeechParameters& parameters, Route route = Route::short_text);
    void clear_prepared();

    // As Options::short_text_limit, for the requests that come from now on: 300 like the service.
    void set_short_text_limit(std::size_t limit);

    // The calls the service billed the appkey since start or clear_requests: every short-text
    // request (GET or POST, the token probe's too) that passed the token, appkey, concurrency
    // and parameter checks, whatever befell its answer on the way, and every long-text task
    // submitted and taken. Polls and audio downloads cost nothing.
    int billed_calls(const std::string& appkey) const;

    // What the service wrote of its work since start or clear_requests, a line each, never a token:
    //   "billed call N of appkey A: short-text synthesis" (or "long-text task <id>")
    //   "cut the text of a short-text synthesis of appkey A at 300 characters: N more not spoken"
    //   "refused a short-text synthesis of appkey A: <why its SSML is illegal>"
    //   "a short-text synthesis of appkey A has <speak rate>, which the stand-in does not follow"
    std::vector<std::string> log() const;

    // Polls answered RUNNING before each later task succeeds.
    void set_running_polls(int polls);

    // A synthesis request that comes while this many of its appkey's are in flight gets 40000005,
    // as Options::max_in_flight_per_appkey; the server takes in up to 200 at once.
    void set_max_in_flight_per_appkey(int limit);

    // The most synthesis requests (synthesis_check and synthesis_download) of one appkey
    // that were being answered at the same moment, since start or clear_requests. A request
    // counts from its arrival until its answer is ready or, with a body rate, until its body is
    // fully sent or its client hangs up.
    int peak_in_flight() const;

    // The audio that a request of these parameters gets on the route from a stand-in of default
    // options: empty when the service refuses the parameters or the engine failed.
    static std::string audio_for(const SpeechParameters& parameters, Route route = Route::short_text);
    // The audio of a long-text task of this text and these settings, all of the text spoken (a
    // short-text request of no more than 300 characters gets the same).
    static std::string audio_for(const std::string& text, const std::string& format,
                                 const std::string& voice = default_voice, int speech_rate = default_speech_rate,
                                 int volume = default_volume);
    // The sentences, with their times, that a long-text task of these parameters reports when it
    // asks for subtitles.
    static std::vector<SpokenSentence> sentences_for(const SpeechParameters& parameters);
    static std::vector<SpokenSentence> sentences_for(const std::string& text, const std::string& format,
                                                     const std::string& voice = default_voice);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace standin
