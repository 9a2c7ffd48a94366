#include "token_source.h"

#include "run_log.h"

namespace synthesis {
namespace {

// A renewal within the margin that failed waits this long for its next try: the held token still
// serves, and a meta host that is down is not asked before every request.
constexpr std::chrono::minutes renewal_pause{1};

}  // namespace

TokenSource::TokenSource(AccessKey key) : key_(std::move(key)) {}

TokenAnswer TokenSource::token(const ClientConfig& config)
{
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::system_clock::now();
    if (held_ && held_->expire_time <= now)
        held_.reset();  // an expired token is never given
    if (held_ && (held_->expire_time - now >= config.token_margin || std::chrono::steady_clock::now() < next_attempt_))
        return {held_, {}};
    const bool renewing = held_.has_value();
    TokenAnswer fresh = fetch(config);
    if (fresh.token) {
        if (renewing)
            run_log::info("token 即将过期，已用 AccessKey 获取新的 token");
        return fresh;
    }
    if (!held_)
        return fresh;
    next_attempt_ = std::chrono::steady_clock::now() + renewal_pause;
    run_log::warning("用 AccessKey 更新 token 失败，继续使用仍有效的 token：" + fresh.failure);
    return {held_, fresh.failure};
}

TokenAnswer TokenSource::renewed(const std::string& refused, const ClientConfig& config)
{
    std::lock_guard lock(mutex_);
    if (held_ && held_->id != refused && held_->expire_time > std::chrono::system_clock::now())
        return {held_, {}};
    // Refused, whatever its expiry said: it is not given again.
    held_.reset();
    TokenAnswer fresh = fetch(config);
    if (fresh.token)
        run_log::info("token 已过期，已用 AccessKey 获取新的 token");
    return fresh;
}

TokenAnswer TokenSource::fetch(const ClientConfig& config)
{
    TokenAnswer fresh = create_token(key_, config);
    if (fresh.token) {
        held_ = fresh.token;
        next_attempt_ = {};
    }
    return fresh;
}

std::string request_token(const ComposeParams& params, const ClientConfig& config, CompositionControl& control)
{
    if (!params.token_source)
        return params.token;
    const TokenAnswer answer = params.token_source->token(config);
    if (!answer.token)
        return params.token;
    control.secrets().add(answer.token->id);
    return answer.token->id;
}

TokenAnswer renewed_token(const ComposeParams& params, const std::string& refused, const ClientConfig& config,
                          CompositionControl& control)
{
    TokenAnswer fresh = params.token_source->renewed(refused, config);
    if (fresh.token)
        control.secrets().add(fresh.token->id);
    return fresh;
}

}  // namespace synthesis
