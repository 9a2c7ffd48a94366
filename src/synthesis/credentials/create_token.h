// A service token from the account's AccessKey: the signed CreateToken request of the service's
// OpenAPI, a GET on the meta host.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "compose_types.h"
#include "create_token_answer.h"

namespace synthesis {

struct AccessKey {
    std::string id;
    std::string secret;
    bool given() const { return !id.empty() && !secret.empty(); }
    bool operator==(const AccessKey&) const = default;
};

// The request's parameters other than Signature; the map keeps them sorted by name, byte by byte.
using SignedParameters = std::map<std::string, std::string>;

SignedParameters create_token_parameters(const std::string& access_key_id, const std::string& timestamp,
                                         const std::string& nonce);

// Each name and value encoded by percent_encode_rfc3986, as name=value, joined by "&" in name order.
std::string canonical_query(const SignedParameters& parameters);

// "GET&%2F&" followed by the canonical query, encoded once more.
std::string string_to_sign(const SignedParameters& parameters);

// Base64 of the HMAC-SHA1 of `text` under the key "<secret>&".
std::string sign(const std::string& text, const std::string& secret);

// https://<meta_host>/?Signature=<signature, encoded>&<canonical query>
std::string create_token_url(const std::string& meta_host, const AccessKey& key, const std::string& timestamp,
                             const std::string& nonce);

// YYYY-MM-DDThh:mm:ssZ in UTC.
std::string utc_timestamp(std::chrono::system_clock::time_point moment);

// A fresh random UUID, lower case, 8-4-4-4-12 digits; never the same twice.
std::string signature_nonce();

// One signed CreateToken request, stamped now with a fresh nonce.
TokenAnswer create_token(const AccessKey& key, const ClientConfig& config);

}  // namespace synthesis
