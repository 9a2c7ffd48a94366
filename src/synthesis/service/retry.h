// Requests of a composition sent again when their answer is a fault that passes: no response,
// a server error, the service's "too many requests". Bounded, and ended at once by a cancel.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "composition_control.h"
#include "http_client.h"
#include "retry_policy.h"

namespace synthesis {

// What a request may be sent again after.
enum class Resend {
    when_transient,  // any fault that passes
    when_unsent,     // only when the request cannot have reached the service: it was not connected
};

// The service's status for "too many requests", beyond the account's syntheses at once.
inline constexpr long long too_many_requests_code = 40000005;

// Whether asking again may get another answer than `response`.
bool is_transient(const HttpResponse& response);
// Whether `response` says nothing of the request reached the service.
bool is_unsent(const HttpResponse& response);

// The wait before retry `retry` (0 for the first): first_wait doubled `retry` times, plus jitter.
std::chrono::milliseconds retry_wait(const RetryPolicy& policy, int retry);

// One request of a composition, as the records of its retries name it.
struct RetriedRequest {
    std::string what;  // "第 5 段的合成请求"
    Resend resend = Resend::when_transient;
};

struct RetriedResponse {
    HttpResponse response;   // the last answer
    int retries = 0;         // how many times the request was sent again
    bool exhausted = false;  // the last answer was still a fault that passes, and no retry was left
};

// Sends the request, and again after a wait while its answer may pass, at most policy.retries
// times; each retry is an INFO record, masked by control.secrets(). A cancel ends a wait at once,
// with the last answer.
RetriedResponse send_with_retries(const std::function<HttpResponse()>& send, const RetriedRequest& request,
                                  const RetryPolicy& policy, CompositionControl& control);

// Why the request failed, in the user's words, with "重试 3 次后仍失败" when its retries ran out.
std::string describe_retried(const RetriedResponse& retried);

}  // namespace synthesis
