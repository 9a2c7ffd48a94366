// The tokens the synthesis interfaces accept, and CreateToken, the OpenAPI on the meta host
// (the same server here) that makes more of them from an AccessKey.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "service_common.h"

namespace standin {

class TokenService {
public:
    explicit TokenService(const Options& options);

    // A token given in the options or by set_tokens, or one CreateToken made that has not expired.
    bool valid(const std::string& token) const;
    void set_tokens(std::set<std::string> tokens);

    // GET /?Action=CreateToken&...: a new token, or the OpenAPI's error.
    Answer create_token_answer(const httplib::Request& req);

    // The OpenAPI's error body: {RequestId, HostId, Code, Message}.
    static Answer error(int status, const std::string& code, const std::string& message);

private:
    std::optional<Answer> refusal(const httplib::Request& req);

    const std::map<std::string, std::string> access_keys_;  // ID and Secret
    const std::chrono::seconds lifetime_;
    mutable std::mutex mutex_;
    std::set<std::string> tokens_;
    std::map<std::string, std::chrono::system_clock::time_point> issued_;  // by CreateToken, until
    std::set<std::string> used_nonces_;
};

}  // namespace standin
