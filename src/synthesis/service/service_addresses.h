// The service's addresses and the rules of their queries: every request's URL is made here, and
// here alone are values encoded into one.
#pragma once

#include <string>
#include <string_view>

#include "compose_types.h"
#include "http_client.h"

namespace synthesis {

// The browser user-agent sent with the token probe and the first request of every audio fetch.
extern const HttpHeaders headers;

// UTF-8 bytes; ASCII letters, digits and "_.-/" stay, every other byte becomes %XX (upper case).
// The encoding of the synthesis interfaces' texts and credentials.
std::string percent_encode(std::string_view text);

// UTF-8 bytes; ASCII letters, digits and "-_.~" stay, every other byte becomes %XX (upper case):
// a space is %20, "*" is %2A and "/" is %2F, unlike percent_encode. The encoding of the signed
// requests of the service's OpenAPI.
std::string percent_encode_rfc3986(std::string_view text);

// https://<gateway host><path_and_query>
std::string gateway_url(const ClientConfig& config, const std::string& path_and_query);

// "appkey=…&token=…", both encoded like the text.
std::string credentials_query(const std::string& appkey, const std::string& token);

// Where a long-text task is submitted; its polls go to the same address with a query.
std::string submission_url(const ClientConfig& config);

// The poll of an accepted long-text task at `url`, its submission address.
std::string poll_url(const std::string& url, const std::string& appkey, const std::string& token,
                     const std::string& task_id, const std::string& request_id);

// https://<meta_host>/?<query>, the OpenAPI's address; `query` is already encoded.
std::string meta_url(const std::string& meta_host, const std::string& query);

}  // namespace synthesis
