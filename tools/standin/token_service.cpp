#include "token_service.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

namespace standin {
namespace {

constexpr auto timestamp_tolerance = std::chrono::minutes(15);

// RFC 3986: letters, digits and "-_.~" as they are, every other byte as %XX.
std::string openapi_encode(const std::string& text)
{
    std::string encoded;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            encoded += escape;
        }
    }
    return encoded;
}

// What the client should have signed: every parameter but Signature, sorted, encoded, and the
// whole encoded once more behind "GET&%2F&".
std::string openapi_string_to_sign(const httplib::Request& req)
{
    std::vector<std::pair<std::string, std::string>> parameters;
    for (const auto& [name, value] : req.params)
        if (name != "Signature")
            parameters.emplace_back(openapi_encode(name), openapi_encode(value));
    std::sort(parameters.begin(), parameters.end());
    std::string query;
    for (const auto& [name, value] : parameters) {
        if (!query.empty())
            query += '&';
        query.append(name).append("=").append(value);
    }
    return "GET&%2F&" + openapi_encode(query);
}

std::string hmac_sha1_base64(const std::string& text, const std::string& key)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), digest, &length);
    unsigned char encoded[4 * EVP_MAX_MD_SIZE / 3 + 4];
    const int size = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return {reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size)};
}

// Seconds since the epoch of a YYYY-MM-DDThh:mm:ssZ timestamp.
std::optional<std::time_t> parse_timestamp(const std::string& text)
{
    std::tm utc{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    if (end == nullptr || *end != '\0' || text.size() != sizeof "2019-04-03T06:15:03Z" - 1)
        return std::nullopt;
    return timegm(&utc);
}

// The fixed parameters of CreateToken with the values the service takes.
const std::pair<const char*, const char*> create_token_constants[] = {
    {"Action", "CreateToken"},   {"Version", "2019-02-28"},        {"Format", "JSON"},
    {"RegionId", "cn-shanghai"}, {"SignatureMethod", "HMAC-SHA1"}, {"SignatureVersion", "1.0"},
};
const char* const create_token_variables[] = {"AccessKeyId", "Timestamp", "SignatureNonce", "Signature"};

}  // namespace

TokenService::TokenService(const Options& options)
    : access_keys_(options.access_keys), lifetime_(options.token_lifetime), tokens_(options.tokens)
{}

bool TokenService::valid(const std::string& token) const
{
    std::lock_guard lock(mutex_);
    const auto issued = issued_.find(token);
    return tokens_.count(token) > 0 || (issued != issued_.end() && std::chrono::system_clock::now() < issued->second);
}

void TokenService::set_tokens(std::set<std::string> tokens)
{
    std::lock_guard lock(mutex_);
    tokens_ = std::move(tokens);
}

Answer TokenService::error(int status, const std::string& code, const std::string& message)
{
    return json_answer(status, Json{{"RequestId", random_id()},
                                    {"HostId", "nls-meta.cn-shanghai.aliyuncs.com"},
                                    {"Code", code},
                                    {"Message", message}});
}

// The first reason to refuse a CreateToken request, checked in the service's order.
std::optional<Answer> TokenService::refusal(const httplib::Request& req)
{
    for (const char* name : create_token_variables)
        if (!req.has_param(name))
            return error(400, "MissingParameter", std::string(name) + " is mandatory for this action.");
    for (const auto& [name, value] : create_token_constants)
        if (req.get_param_value(name) != value)
            return error(400, "InvalidParameter", std::string("The parameter ") + name + " is invalid.");
    const auto secret = access_keys_.find(req.get_param_value("AccessKeyId"));
    if (secret == access_keys_.end())
        return error(404, "InvalidAccessKeyId.NotFound", "Specified access key is not found.");
    const auto timestamp = parse_timestamp(req.get_param_value("Timestamp"));
    if (!timestamp)
        return error(400, "InvalidTimeStamp.Format", "Specified time stamp or date value is not well formatted.");
    const auto skew = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(*timestamp);
    if (skew > timestamp_tolerance || skew < -timestamp_tolerance)
        return error(400, "InvalidTimeStamp.Expired", "Specified time stamp or date value is expired.");
    const std::string expected = openapi_string_to_sign(req);
    if (req.get_param_value("Signature") != hmac_sha1_base64(expected, secret->second + "&"))
        return error(400, "SignatureDoesNotMatch",
                     "Specified signature is not matched with our calculation. server string to sign is:" + expected);
    std::lock_guard lock(mutex_);
    if (!used_nonces_.insert(req.get_param_value("SignatureNonce")).second)
        return error(400, "SignatureNonceUsed", "Specified signature nonce was used already.");
    return std::nullopt;
}

Answer TokenService::create_token_answer(const httplib::Request& req)
{
    if (auto refusal_answer = refusal(req))
        return std::move(*refusal_answer);
    const std::string token = random_id();
    const auto expire_time = std::chrono::system_clock::now() + lifetime_;
    {
        std::lock_guard lock(mutex_);
        issued_[token] = expire_time;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(expire_time.time_since_epoch());
    return json_answer(200,
                       Json{{"ErrMsg", ""},
                            {"NlsRequestId", random_id()},
                            {"RequestId", random_id()},
                            {"Token", {{"ExpireTime", seconds.count()}, {"Id", token}, {"UserId", "1234567890"}}}});
}

}  // namespace standin
