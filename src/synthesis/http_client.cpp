#include "http_client.h"

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>

namespace synthesis {
namespace {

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

// Where the body of an answer goes: into memory up to a bound, or into an open file.
struct BodySink {
    std::string* memory = nullptr;
    std::size_t memory_limit = 0;
    bool* truncated = nullptr;
    std::FILE* file = nullptr;
    bool file_failed = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& sink = *static_cast<BodySink*>(user);
    const std::size_t bytes = size * count;
    if (sink.file) {
        if (std::fwrite(data, 1, bytes, sink.file) != bytes) {
            sink.file_failed = true;
            return 0;  // aborts the transfer
        }
        return bytes;
    }
    const std::size_t room = sink.memory_limit > sink.memory->size() ? sink.memory_limit - sink.memory->size() : 0;
    const std::size_t kept = bytes < room ? bytes : room;
    sink.memory->append(data, kept);
    if (kept < bytes)
        *sink.truncated = true;
    return bytes;
}

HeaderList make_header_list(const HttpHeaders& headers)
{
    curl_slist* list = nullptr;
    // An empty value ("Name:") removes a header that libcurl would otherwise add by itself.
    for (const auto& [name, value] : headers)
        list = curl_slist_append(list, (name + (value.empty() ? ":" : ": " + value)).c_str());
    return HeaderList(list);
}

void apply_common_options(CURL* handle, const std::string& url, const HttpOptions& options, char* error_buffer)
{
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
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
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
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
    case CURLE_OK: return TransportFailure::none;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return TransportFailure::host_not_found;
    case CURLE_OPERATION_TIMEDOUT: return TransportFailure::timed_out;
    case CURLE_COULDNT_CONNECT: return TransportFailure::refused;
    case CURLE_PEER_FAILED_VERIFICATION: return TransportFailure::certificate;
    default: return TransportFailure::other;
    }
}

struct Request {
    const std::string& url;
    const HttpHeaders& headers;
    const std::string* post_body = nullptr;
};

HttpResponse perform(const Request& request, BodySink& sink, const HttpOptions& options)
{
    init_curl_once();
    HttpResponse response;
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        response.error = "the HTTP client could not be created";
        return response;
    }
    char error_buffer[CURL_ERROR_SIZE] = {};
    apply_common_options(handle.get(), request.url, options, error_buffer);
    HttpHeaders headers = request.headers;
    if (request.post_body)
        headers.emplace_back("Expect", "");  // no 100-continue round trip before a large body
    const HeaderList header_list = make_header_list(headers);
    if (header_list)
        curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, header_list.get());
    if (request.post_body) {
        curl_easy_setopt(handle.get(), CURLOPT_POST, 1L);
        // A redirected submission stays a POST with its body, instead of turning into a GET.
        curl_easy_setopt(handle.get(), CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
        curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, request.post_body->data());
        curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
    }
    if (!sink.file) {
        sink.memory = &response.body;
        sink.memory_limit = options.max_kept_body;
        sink.truncated = &response.body_truncated;
    }
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);

    const CURLcode code = curl_easy_perform(handle.get());
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 0)
        response.status = status;
    if (sink.file_failed)
        response.file_error = "write failed";
    else if (code != CURLE_OK) {
        response.error = describe_failure(code, error_buffer);
        response.failure = failure_kind(code);
    }
    return response;
}

std::filesystem::path temporary_path_beside(const std::filesystem::path& target)
{
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    const auto suffix = std::to_string(random()) + "-" + std::to_string(counter++);
    return target.parent_path() / ("." + target.filename().string() + "." + suffix + ".part");
}

}  // namespace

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

HttpResponse http_get(const std::string& url, const HttpHeaders& headers, const HttpOptions& options)
{
    BodySink sink;
    return perform({url, headers}, sink, options);
}

HttpResponse http_post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                       const HttpOptions& options)
{
    BodySink sink;
    return perform({url, headers, &body}, sink, options);
}

HttpResponse http_get_to_file(const std::string& url, const HttpHeaders& headers,
                              const std::filesystem::path& target, const HttpOptions& options)
{
    const auto temporary = temporary_path_beside(target);
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        HttpResponse response;
        response.file_error = std::error_code(errno, std::generic_category()).message();
        return response;
    }
    BodySink sink;
    sink.file = file;
    HttpResponse response = perform({url, headers}, sink, options);
    if (std::fclose(file) != 0 && response.file_error.empty())
        response.file_error = "write failed";

    bool keep = response.complete() && *response.status >= 200 && *response.status <= 299;
    std::error_code error;
    if (keep) {
        std::filesystem::rename(temporary, target, error);
        if (error) {
            response.file_error = error.message();
            keep = false;
        }
    }
    if (!keep)
        std::filesystem::remove(temporary, error);
    return response;
}

}  // namespace synthesis
