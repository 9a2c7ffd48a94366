// Reading the answer of the OpenAPI's CreateToken: the token with its expiry, or what the
// service or the transport said instead.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "http_client.h"

namespace synthesis {

struct ServiceToken {
    std::string id;
    std::chrono::system_clock::time_point expire_time;
};

// A token the service created, or why there is none, in words for the user. The failure never
// holds the AccessKey Secret.
struct TokenAnswer {
    std::optional<ServiceToken> token;
    std::string failure;
};

// Token.Id and Token.ExpireTime (seconds since the epoch) of a 200 answer; otherwise the status
// with the service's Code and Message, or the transport's failure.
TokenAnswer read_create_token_answer(const HttpResponse& response);

}  // namespace synthesis
