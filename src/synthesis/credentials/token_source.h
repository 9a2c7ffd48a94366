// Where a composition's token comes from when the user gave an AccessKey: the token held from
// the last CreateToken, as long as it stays valid long enough, or else a fresh one.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "compose_types.h"
#include "composition_control.h"
#include "create_token.h"

namespace synthesis {

class TokenSource {
public:
    explicit TokenSource(AccessKey key);

    const AccessKey& access_key() const { return key_; }

    // A token valid for at least config.token_margin more, fetching one only when the held token
    // is not. A fetch that fails while the held token has not yet expired gives the held token
    // still, with the failure, and is not tried again for a minute. Safe from several threads:
    // one fetch at a time, the others wait for its token.
    TokenAnswer token(const ClientConfig& config);

    // After the service refused `refused` as expired: the token fetched since by another request
    // that met the same refusal, or else one fetched now.
    TokenAnswer renewed(const std::string& refused, const ClientConfig& config);

private:
    TokenAnswer fetch(const ClientConfig& config);  // under mutex_

    const AccessKey key_;
    std::mutex mutex_;
    std::optional<ServiceToken> held_;
    std::chrono::steady_clock::time_point next_attempt_{};  // of a renewal within the margin
};

// The token for a composition's next request: without an AccessKey the one typed, with one the
// source's. Where the source has none to give, the last one; the service's refusal then renews it.
// A token fetched for it joins the composition's secrets before any request carries it.
std::string request_token(const ComposeParams& params, const ClientConfig& config, CompositionControl& control);

// After the service refused `refused` as expired, a fresh token from the composition's source,
// joined to its secrets.
TokenAnswer renewed_token(const ComposeParams& params, const std::string& refused, const ClientConfig& config,
                          CompositionControl& control);

// The answer of one request of a composition, with the token it carried last.
template <typename Answer>
struct TokenedAnswer {
    Answer answer;
    std::string token;
    std::string renewal_failure{};  // why no fresh token came after a refusal, when CreateToken failed
};

// Sends a request with request_token; when the service refuses that token as expired (`expired`)
// and the composition has an AccessKey and goes on, once more with a fresh token. `send` makes
// the request with the token it is given. A refusal that stays is the caller's to handle.
template <typename Send, typename Expired>
auto send_with_fresh_token(const ComposeParams& params, const ClientConfig& config, CompositionControl& control,
                           Send send, Expired expired)
{
    TokenedAnswer<decltype(send(std::string{}))> sent{{}, request_token(params, config, control)};
    sent.answer = send(sent.token);
    if (!expired(sent.answer) || !params.token_source || control.token_expired() || control.cancelled())
        return sent;
    const TokenAnswer fresh = renewed_token(params, sent.token, config, control);
    if (!fresh.token) {
        sent.renewal_failure = fresh.failure;
        return sent;
    }
    sent.token = fresh.token->id;
    sent.answer = send(sent.token);
    return sent;
}

}  // namespace synthesis
