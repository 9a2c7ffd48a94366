#include "create_token.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <uuid.h>

#include <ctime>

#include "secret_mask.h"
#include "service_addresses.h"

namespace synthesis {

SignedParameters create_token_parameters(const std::string& access_key_id, const std::string& timestamp,
                                         const std::string& nonce)
{
    return {
        {"AccessKeyId", access_key_id},   {"Action", "CreateToken"},
        {"Version", "2019-02-28"},        {"Format", "JSON"},
        {"RegionId", "cn-shanghai"},      {"Timestamp", timestamp},
        {"SignatureMethod", "HMAC-SHA1"}, {"SignatureVersion", "1.0"},
        {"SignatureNonce", nonce},
    };
}

std::string canonical_query(const SignedParameters& parameters)
{
    std::string query;
    for (const auto& [name, value] : parameters)
        query += (query.empty() ? "" : "&") + percent_encode_rfc3986(name) + "=" + percent_encode_rfc3986(value);
    return query;
}

std::string string_to_sign(const SignedParameters& parameters)
{
    return "GET&" + percent_encode_rfc3986("/") + "&" + percent_encode_rfc3986(canonical_query(parameters));
}

std::string sign(const std::string& text, const std::string& secret)
{
    const std::string key = secret + "&";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), digest, &digest_length);
    // Four characters for every three bytes, rounded up, and the closing NUL.
    std::string encoded(4 * ((digest_length + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(digest_length));
    encoded.resize(static_cast<std::size_t>(length));
    return encoded;
}

std::string create_token_url(const std::string& meta_host, const AccessKey& key, const std::string& timestamp,
                             const std::string& nonce)
{
    const SignedParameters parameters = create_token_parameters(key.id, timestamp, nonce);
    const std::string signature = sign(string_to_sign(parameters), key.secret);
    return meta_url(meta_host, "Signature=" + percent_encode_rfc3986(signature) + "&" + canonical_query(parameters));
}

std::string utc_timestamp(std::chrono::system_clock::time_point moment)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string signature_nonce()
{
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37];
    uuid_unparse_lower(uuid, text);
    return text;
}

TokenAnswer create_token(const AccessKey& key, const ClientConfig& config)
{
    const std::string url =
        create_token_url(config.meta_host, key, utc_timestamp(std::chrono::system_clock::now()), signature_nonce());
    TokenAnswer answer = read_create_token_answer(http_get(url, {}, config.http));
    // A refused signature is told with the service's string to sign, the ID in it; the secret
    // should never be quoted, but if it were, it stops here too.
    SecretMask key_parts;
    key_parts.add(key.id);
    key_parts.add(key.secret);
    answer.failure = key_parts.apply(std::move(answer.failure));
    return answer;
}

}  // namespace synthesis
