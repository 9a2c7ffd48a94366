// Where a composition's token comes from when the user gave an AccessKey: the token held from
// the last CreateToken, as long as it stays valid long enough, or else a fresh one.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "compose_types.h"
#include "create_token.h"

namespace synthesis {

// A held token is used only while it stays valid at least this much longer.
inline constexpr std::chrono::minutes token_margin{10};

class TokenSource {
public:
    explicit TokenSource(AccessKey key);

    const AccessKey& access_key() const { return key_; }

    // A token valid for at least token_margin more, fetching one only when the held token is
    // not. Safe from several threads: one fetch at a time, the others wait for its token.
    TokenAnswer token(const ClientConfig& config);

private:
    const AccessKey key_;
    std::mutex mutex_;
    std::optional<ServiceToken> held_;
};

}  // namespace synthesis
