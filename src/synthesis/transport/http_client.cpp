#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

namespace synthesis {

// A libcurl share of TLS sessions alone, with a lock for each kind of data libcurl locks.
class TlsSessionStore {
public:
    TlsSessionStore() : share_(curl_share_init()) {}
    ~TlsSessionStore() { curl_share_cleanup(share_); }
    TlsSessionStore(const TlsSessionStore&) = delete;
    TlsSessionStore& operator=(const TlsSessionStore&) = delete;

    bool ready()
    {
        return share_ && curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock) == CURLSHE_OK &&
               curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock) == CURLSHE_OK &&
               curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
               curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    }
    CURLSH* share() const { return share_; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
    {
        static_cast<TlsSessionStore*>(self)->locks_[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self)
    {
        static_cast<TlsSessionStore*>(self)->locks_[data].unlock();
    }

    CURLSH* share_;
    std::mutex locks_[CURL_LOCK_DATA_LAST];
};

namespace {

// Far above any real answer's header lines, far below what would hurt.
constexpr std::size_t largest_header = 64 * 1024;

void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// Gives up a transfer whose bytes, once they flow, come slower than a least average rate. The
// wait for the first byte of the answer is not measured: the stall time-out covers it.
class RateGuard {
public:
    using Clock = std::chrono::steady_clock;

    explicit RateGuard(const HttpOptions& options)
        : window_(std::chrono::seconds(options.rate_window_s)),
          least_per_window_(static_cast<curl_off_t>(options.min_bytes_per_s) * options.rate_window_s)
    {}

    // False when a whole window went by at less than the least rate.
    bool keeps_pace(bool flowing, curl_off_t moved, Clock::time_point now)
    {
        if (!flowing) {
            window_start_.reset();
            return true;
        }
        if (!window_start_ || now - *window_start_ >= window_) {
            const bool enough = !window_start_ || moved - moved_at_start_ >= least_per_window_;
            window_start_ = now;
            moved_at_start_ = moved;
            return enough;
        }
        return true;
    }

private:
    Clock::duration window_;
    curl_off_t least_per_window_;
    std::optional<Clock::time_point> window_start_;
    curl_off_t moved_at_start_ = 0;
};

// One transfer's state, shared by libcurl's callbacks: where the body goes, how much came,
// and why the client ended it, if it did.
struct Transfer {
    explicit Transfer(const HttpOptions& options) : options(options), rate(options) {}

    const HttpOptions& options;
    RateGuard rate;
    HttpStop stopped = HttpStop::none;
    std::size_t header_bytes = 0;
    std::string* memory = nullptr;  // the body goes into memory,
    PendingFile* file = nullptr;    // unless it goes into a download's file
    bool body_begun = false;
    bool explanation = false;  // a download's answer that is not the file's body: read into memory
    int file_errno = 0;
    std::size_t body_bytes = 0;
    std::string head;  // the first bytes of the body
    CURL* handle = nullptr;
    bool end_at_ok_headers = false;  // a status check: the body of a 200 is not wanted
    bool ended_at_headers = false;
};

// A download's answer with a status outside 200-299, or of a text or JSON type, is no audio but
// what the server says instead; it is read as any answer is, so that the caller can tell the
// service's reason (and whether it passes), and the file stays empty. Decided at its first byte,
// when the answer is the last one, after any redirect.
void set_aside_explanation(Transfer& transfer)
{
    long status = 0;
    const char* content_type = nullptr;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_TYPE, &content_type);
    if (status < 200 || status > 299 || is_text_type(content_type ? content_type : "")) {
        transfer.file = nullptr;
        transfer.explanation = true;
    }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (bytes > transfer.options.max_body - transfer.body_bytes) {
        transfer.stopped = HttpStop::too_large;
        return 0;  // aborts the transfer
    }
    if (!transfer.body_begun && transfer.file)
        set_aside_explanation(transfer);
    transfer.body_begun = true;
    transfer.body_bytes += bytes;
    if (transfer.head.size() < received_head_size)
        transfer.head.append(data, std::min(bytes, received_head_size - transfer.head.size()));
    if (transfer.explanation) {
        // Bounded like any answer read into memory; the rest, up to the download's bound, only counts.
        transfer.memory->append(data, std::min(bytes, largest_answer - transfer.memory->size()));
        return bytes;
    }
    if (!transfer.file) {
        transfer.memory->append(data, bytes);
        return bytes;
    }
    if (const std::error_code error = transfer.file->write({data, bytes})) {
        transfer.file_errno = error.value();
        return 0;
    }
    return bytes;
}

// The empty line that ends an answer's header lines.
bool ends_headers(const char* data, std::size_t bytes)
{
    return (bytes == 2 && data[0] == '\r' && data[1] == '\n') || (bytes == 1 && data[0] == '\n');
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer.header_bytes += bytes;
    if (transfer.header_bytes > largest_header) {
        transfer.stopped = HttpStop::header_too_large;
        return 0;
    }
    if (transfer.end_at_ok_headers && ends_headers(data, bytes)) {
        // The status of the answer these lines belong to: a redirect's is followed on.
        long status = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        if (status == 200) {
            transfer.ended_at_headers = true;
            return 0;  // ends the transfer; perform() does not count it as a failure
        }
    }
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t to_send, curl_off_t sent)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.options.cancel && transfer.options.cancel->load()) {
        transfer.stopped = HttpStop::cancelled;
        return 1;
    }
    // A body still going out, or an answer that has begun to arrive.
    const bool flowing = (to_send > 0 && sent < to_send) || received > 0;
    if (!transfer.rate.keeps_pace(flowing, received + sent, RateGuard::Clock::now())) {
        transfer.stopped = HttpStop::too_slow;
        return 1;
    }
    return 0;
}

HeaderList make_header_list(const HttpHeaders& headers)
{
    curl_slist* list = nullptr;
    // An empty value ("Name:") removes a header that libcurl would otherwise add by itself.
    for (const auto& [name, value] : headers) {
        std::string line = name + ':';
        if (!value.empty())
            line.append(" ").append(value);
        list = curl_slist_append(list, line.c_str());
    }
    return HeaderList(list);
}

void apply_common_options(CURL* handle, const std::string& url, Transfer& transfer, char* error_buffer)
{
    const HttpOptions& options = transfer.options;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // The service's storage hands out plain http addresses too; a redirect goes to https only.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without a CA file of our own the system's certificates come from its hashed folder, where
    // OpenSSL reads only the certificate a handshake needs; libcurl would otherwise parse the
    // whole system bundle for every connection, some 130 ms of CPU each time.
    curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file.empty() ? nullptr : options.ca_file.c_str());
    if (!options.ca_path.empty())
        curl_easy_setopt(handle, CURLOPT_CAPATH, options.ca_path.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
    // A stall is a transfer slower than one byte per second for the whole stall period.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
    // Refuses up front a body whose Content-Length is too large; on_body stops the others.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body));
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    if (options.tls_sessions)
        curl_easy_setopt(handle, CURLOPT_SHARE, options.tls_sessions->share());
}

std::string describe_failure(CURLcode code, const char* error_buffer)
{
    std::string text = curl_easy_strerror(code);
    if (error_buffer[0] != '\0' && text != error_buffer)
        text += " (" + std::string(error_buffer) + ")";
    return text;
}

TransportFailure failure_kind(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return TransportFailure::none;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TransportFailure::host_not_found;
    case CURLE_OPERATION_TIMEDOUT:
        return TransportFailure::timed_out;
    case CURLE_COULDNT_CONNECT:
        return TransportFailure::refused;
    case CURLE_PEER_FAILED_VERIFICATION:
        return TransportFailure::certificate;
    default:
        return TransportFailure::other;
    }
}

// Why libcurl ended a transfer, when the reason is one of the client's own bounds.
HttpStop stop_of(CURLcode code, const std::optional<long>& status)
{
    switch (code) {
    case CURLE_FILESIZE_EXCEEDED:
        return HttpStop::too_large;
    // libcurl reports a header line past its own bound so; no allocation of ours is that large.
    case CURLE_OUT_OF_MEMORY:
        return HttpStop::header_too_large;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return status && *status >= 300 && *status <= 399 ? HttpStop::unsafe_redirect : HttpStop::none;
    default:
        return HttpStop::none;
    }
}

struct Request {
    const std::string& url;
    const HttpHeaders& headers;
    const std::string* post_body = nullptr;
};

void apply_request(CURL* handle, const Request& request, const HeaderList& header_list)
{
    if (header_list)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    if (!request.post_body) {
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        return;
    }
    // No redirect is followed, so the body, which holds the token, is never sent anywhere else.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.post_body->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
}

HttpResponse perform(const Request& request, Transfer& transfer)
{
    init_curl_once();
    HttpResponse response;
    if (request.url.size() > longest_url) {
        response.stopped = HttpStop::url_too_long;
        return response;
    }
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        response.error = "the HTTP client could not be created";
        return response;
    }
    char error_buffer[CURL_ERROR_SIZE] = {};
    transfer.handle = handle.get();
    apply_common_options(handle.get(), request.url, transfer, error_buffer);
    HttpHeaders headers = request.headers;
    if (request.post_body)
        headers.emplace_back("Expect", "");  // no 100-continue round trip before a large body
    const HeaderList header_list = make_header_list(headers);
    apply_request(handle.get(), request, header_list);
    transfer.memory = &response.body;

    const CURLcode code = curl_easy_perform(handle.get());
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 0)
        response.status = status;
    const char* content_type = nullptr;
    if (curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
        response.content_type = content_type;
    response.stopped = transfer.stopped != HttpStop::none ? transfer.stopped : stop_of(code, response.status);
    response.file_errno = transfer.file_errno;
    if (code != CURLE_OK && !transfer.ended_at_headers && response.stopped == HttpStop::none &&
        response.file_errno == 0) {
        response.error = describe_failure(code, error_buffer);
        response.failure = failure_kind(code);
    }
    return response;
}

}  // namespace

std::string media_type(std::string_view content_type)
{
    content_type = content_type.substr(0, content_type.find(';'));
    while (!content_type.empty() && content_type.back() == ' ')
        content_type.remove_suffix(1);
    std::string type(content_type);
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type;
}

bool is_text_type(std::string_view content_type)
{
    static constexpr std::array<std::string_view, 3> text_types = {"text/html", "text/plain", "application/json"};
    return std::find(text_types.begin(), text_types.end(), media_type(content_type)) != text_types.end();
}

std::string url_host(const std::string& url)
{
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    char* host = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return {};
    std::string text = host;
    curl_free(host);
    return text;
}

std::shared_ptr<TlsSessionStore> make_tls_session_store()
{
    init_curl_once();
    auto store = std::make_shared<TlsSessionStore>();
    return store->ready() ? store : nullptr;
}

HttpResponse http_get(const std::string& url, const HttpHeaders& headers, const HttpOptions& options)
{
    Transfer transfer(options);
    return perform({url, headers}, transfer);
}

HttpResponse http_get_status(const std::string& url, const HttpHeaders& headers, const HttpOptions& options)
{
    Transfer transfer(options);
    transfer.end_at_ok_headers = true;
    return perform({url, headers}, transfer);
}

HttpResponse http_post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                       const HttpOptions& options)
{
    Transfer transfer(options);
    return perform({url, headers, &body}, transfer);
}

HttpResponse http_get_to_file(const std::string& url, const HttpHeaders& headers, PendingFile& file,
                              const HttpOptions& options, const BodyCheck& check)
{
    Transfer transfer(options);
    transfer.file = &file;
    HttpResponse response = perform({url, headers}, transfer);
    if (check && response.complete() && *response.status >= 200 && *response.status <= 299)
        response.rejected = check({*response.status, response.content_type, transfer.head, transfer.body_bytes});
    return response;
}

}  // namespace synthesis
