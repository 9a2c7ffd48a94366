// HTTPS over libcurl: one easy handle and a fresh connection per request, redirects followed
// (to http and https only), the peer always verified, time-outs for connecting and for a stalled
// transfer but none for the whole transfer, so a long download is never cut.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace synthesis {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpOptions {
    std::string ca_file;       // extra CA bundle to trust instead of the system's; empty: the system's store
    std::string ca_path;       // a hashed CA folder to trust instead of the system's one; empty: the system's
    long connect_timeout_s = 15;
    long stall_timeout_s = 60;  // give up when no byte arrives for this long
    std::size_t max_kept_body = 1 << 20;  // bytes of an in-memory answer kept; the rest is read and dropped
};

// The transport failures a user can act on, told apart so that they can be named plainly.
enum class TransportFailure { none, host_not_found, timed_out, refused, certificate, other };

struct HttpResponse {
    std::optional<long> status;  // of the last answer after redirects; empty when no answer came
    std::string body;            // up to max_kept_body bytes
    bool body_truncated = false;
    std::string error;           // transport failure, when the transfer did not complete
    TransportFailure failure = TransportFailure::none;  // its kind
    std::string file_error;      // the body could not be stored on disk
    bool complete() const { return status.has_value() && error.empty() && file_error.empty(); }
};

// The host part of `url`, or empty when it has none.
std::string url_host(const std::string& url);

HttpResponse http_get(const std::string& url, const HttpHeaders& headers, const HttpOptions& options);
HttpResponse http_post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                       const HttpOptions& options);

// GETs `url` into `target`: the body goes to a temporary file beside it, which replaces
// `target` only when the transfer completed with a status from 200 to 299. Otherwise no file
// is left behind, and `target` keeps what it held before.
HttpResponse http_get_to_file(const std::string& url, const HttpHeaders& headers,
                              const std::filesystem::path& target, const HttpOptions& options);

}  // namespace synthesis
