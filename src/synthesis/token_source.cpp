#include "token_source.h"

namespace synthesis {

TokenSource::TokenSource(AccessKey key) : key_(std::move(key)) {}

TokenAnswer TokenSource::token(const ClientConfig& config)
{
    std::lock_guard lock(mutex_);
    if (held_ && held_->expire_time - std::chrono::system_clock::now() >= token_margin)
        return {held_, {}};
    TokenAnswer fresh = create_token(key_, config);
    if (fresh.token)
        held_ = fresh.token;
    return fresh;
}

}  // namespace synthesis
