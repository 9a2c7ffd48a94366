#include "retry.h"

#include <random>

#include "durations.h"
#include "lengths.h"
#include "run_log.h"
#include "service_answer.h"

namespace synthesis {
namespace {

// The most of a fault's description that a retry's record holds: a service's message may be huge.
constexpr std::size_t recorded_fault_limit = 300;

bool is_server_side(long status)
{
    return status == 429 || (status >= 500 && status <= 599);
}

}  // namespace

bool is_transient(const HttpResponse& response)
{
    // The client's own bounds, the disk and a refused body stay as they are when asked again;
    // a stall only passes.
    if (response.file_errno != 0)
        return false;
    if (response.stopped != HttpStop::none)
        return response.stopped == HttpStop::too_slow;
    if (!response.error.empty())  // no answer, or one cut short
        return response.failure != TransportFailure::certificate;
    if (!response.status)
        return false;
    // Whatever the status, and also where a download expected audio and was refused it.
    if (service_error(response.body).code == too_many_requests_code)
        return true;
    return response.rejected.empty() && is_server_side(*response.status);
}

bool is_unsent(const HttpResponse& response)
{
    return !response.status &&
           (response.failure == TransportFailure::refused || response.failure == TransportFailure::host_not_found);
}

std::chrono::milliseconds retry_wait(const RetryPolicy& policy, int retry)
{
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_real_distribution<double> share(0.0, policy.jitter);
    const double base = static_cast<double>(policy.first_wait.count()) * static_cast<double>(1 << retry);
    return std::chrono::milliseconds(static_cast<long long>(base * (1.0 + share(random))));
}

RetriedResponse send_with_retries(const std::function<HttpResponse()>& send, const RetriedRequest& request,
                                  const RetryPolicy& policy, CompositionControl& control)
{
    RetriedResponse retried{send()};
    const auto may_pass = [&request](const HttpResponse& response) {
        return request.resend == Resend::when_unsent ? is_unsent(response) : is_transient(response);
    };
    while (may_pass(retried.response)) {
        if (retried.retries == policy.retries) {
            retried.exhausted = true;
            break;
        }
        const auto wait = retry_wait(policy, retried.retries);
        // Hidden before the cut, so that no piece of the token is left at the cut's edge.
        const std::string fault =
            shortened(control.secrets().apply(describe_answer(retried.response)), recorded_fault_limit);
        run_log::info(request.what + "失败（" + fault + "），" + seconds_text(wait) + " 秒后重试（第 " +
                      std::to_string(retried.retries + 2) + " 次尝试）");
        if (!control.wait_unless_cancelled(wait))
            break;
        ++retried.retries;
        retried.response = send();
    }
    return retried;
}

std::string describe_retried(const RetriedResponse& retried)
{
    std::string reason = describe_answer(retried.response);
    if (!retried.exhausted)
        return reason;
    return reason + "，重试 " + std::to_string(retried.retries) + " 次后仍失败";
}

}  // namespace synthesis
