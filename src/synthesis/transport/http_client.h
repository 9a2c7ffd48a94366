// HTTPS over libcurl: one easy handle and a fresh connection per request, the peer always
// verified. GETs follow redirects, but only to https; a POST follows none, so its body goes
// nowhere but where it was sent. Every transfer is bounded: time-outs for connecting and for a
// stall, a least average rate once bytes flow, a largest body, and a cancel flag; a long but
// steady download is never cut.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "safe_file.h"
#include "transfer_limits.h"

namespace synthesis {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// TLS sessions kept for the requests that carry the same store, each still on a connection of its
// own: a new connection resumes a session instead of making a full handshake. Any thread may use it.
class TlsSessionStore;
// Null when libcurl cannot make one; requests then make full handshakes.
std::shared_ptr<TlsSessionStore> make_tls_session_store();

struct HttpOptions {
    std::string ca_file;  // extra CA bundle to trust instead of the system's; empty: the system's store
    std::string ca_path;  // a hashed CA folder to trust instead of the system's one; empty: the system's
    long connect_timeout_s = 15;
    long stall_timeout_s = 60;  // give up when no byte arrives for this long, the first byte's wait included
    // Once bytes flow, a transfer that moves fewer than this many bytes a second, on average over
    // a rate window, is given up.
    std::size_t min_bytes_per_s = 1024;
    long rate_window_s = 30;
    // The most bytes of a body read; a longer body, or a Content-Length that says so, ends the
    // transfer there.
    std::size_t max_body = largest_answer;
    // Raised from another thread, it ends the transfer within about a second.
    const std::atomic<bool>* cancel = nullptr;
    std::shared_ptr<TlsSessionStore> tls_sessions;  // null: every handshake a full one
};

// Why the client ended a transfer itself.
enum class HttpStop {
    none,
    cancelled,
    too_slow,          // below min_bytes_per_s over a rate window
    too_large,         // the body would pass max_body
    header_too_large,  // the answer's header lines run on past any real answer's
    url_too_long,      // the address is longer than longest_url; nothing was sent
    unsafe_redirect,   // a redirect to anything but https, not followed
};

// The transport failures a user can act on, told apart so that they can be named plainly.
enum class TransportFailure { none, host_not_found, timed_out, refused, certificate, other };

struct HttpResponse {
    std::optional<long> status;  // of the last answer after redirects; empty when no answer came
    std::string content_type;    // of the last answer, as the server named it
    std::string body;            // of an answer read into memory, at most max_body bytes
    HttpStop stopped = HttpStop::none;
    std::string error;                                  // transport failure, when the transfer did not complete
    TransportFailure failure = TransportFailure::none;  // its kind
    int file_errno = 0;                                 // the body could not be stored on disk
    std::string rejected;                               // the body check refused what arrived
    bool complete() const
    {
        return status.has_value() && stopped == HttpStop::none && error.empty() && file_errno == 0 && rejected.empty();
    }
};

// The media type of a Content-Type, without its parameters, in lower case.
std::string media_type(std::string_view content_type);
// Error pages and the service's answers: no audio comes with these types.
bool is_text_type(std::string_view content_type);

// The host part of `url`, or empty when it has none.
std::string url_host(const std::string& url);

// What a download brought, shown to its check before the file is kept.
struct ReceivedBody {
    long status = 0;
    std::string_view content_type;
    std::string_view head;  // the first bytes of the body, at most received_head_size
    std::size_t size = 0;
};
inline constexpr std::size_t received_head_size = 16;

// Empty when the body may be kept, else the reason it may not.
using BodyCheck = std::function<std::string(const ReceivedBody&)>;

HttpResponse http_get(const std::string& url, const HttpHeaders& headers, const HttpOptions& options);
// GETs `url` for its status: an answer with status 200 ends once its headers are known, its body
// unread; any other answer's body is read as http_get reads it, to explain the status.
HttpResponse http_get_status(const std::string& url, const HttpHeaders& headers, const HttpOptions& options);
HttpResponse http_post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                       const HttpOptions& options);

// GETs `url` into `file`, a temporary that the caller places only when the transfer completed
// with a status from 200 to 299 and `check`, when given, accepted what came (else `rejected`
// says why); otherwise the caller drops it. An answer that is no audio (a status outside 200-299,
// a text or JSON type) goes into `body` instead, up to largest_answer bytes, as http_get reads it.
HttpResponse http_get_to_file(const std::string& url, const HttpHeaders& headers, PendingFile& file,
                              const HttpOptions& options, const BodyCheck& check = {});

}  // namespace synthesis
