#include "secret_mask.h"

#include <algorithm>
#include <mutex>

#include "service_addresses.h"

namespace synthesis {
namespace {

bool is_ascii_alphanumeric(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_token_character(char c)
{
    return is_ascii_alphanumeric(c) || c == '-' || c == '_';
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// An encoded query quoted back ("AccessKeyId%3D<id>%26…") puts an escape's digits right before the value.
bool ends_escape(std::string_view text, std::size_t end)
{
    return end >= 3 && text[end - 3] == '%' && is_hex_digit(text[end - 2]) && is_hex_digit(text[end - 1]);
}

bool stands_alone(std::string_view text, std::size_t at, std::size_t length)
{
    const std::size_t end = at + length;
    const bool free_before = at == 0 || !is_token_character(text[at - 1]) || ends_escape(text, at);
    return free_before && (end == text.size() || !is_token_character(text[end]));
}

// The hex digits of each %XX escape in lower case.
std::string with_lower_case_escapes(std::string encoded)
{
    for (std::size_t at = encoded.find('%'); at != std::string::npos && at + 2 < encoded.size();
         at = encoded.find('%', at + 3))
        for (std::size_t digit = at + 1; digit <= at + 2; ++digit)
            if (encoded[digit] >= 'A' && encoded[digit] <= 'F')
                encoded[digit] = static_cast<char>(encoded[digit] - 'A' + 'a');
    return encoded;
}

std::string masked(std::string text, const std::string& form)
{
    const std::string_view mask = secret_mask_text;
    for (std::size_t at = text.find(form); at != std::string::npos;) {
        if (stands_alone(text, at, form.size())) {
            text.replace(at, form.size(), mask);
            at = text.find(form, at + mask.size());
        } else {
            at = text.find(form, at + 1);
        }
    }
    return text;
}

}  // namespace

void SecretMask::add(std::string_view secret)
{
    if (secret.empty())
        return;
    const std::string query = percent_encode(secret);
    const std::string signed_query = percent_encode_rfc3986(secret);
    std::lock_guard lock(mutex_);
    for (std::string form : {std::string(secret), with_lower_case_escapes(query), query,
                             with_lower_case_escapes(signed_query), signed_query}) {
        if (std::find(forms_.begin(), forms_.end(), form) != forms_.end())
            continue;
        const auto longer = [&form](const std::string& kept) { return kept.size() >= form.size(); };
        forms_.insert(std::partition_point(forms_.begin(), forms_.end(), longer), std::move(form));
    }
}

std::string SecretMask::apply(std::string text) const
{
    std::shared_lock lock(mutex_);
    for (const std::string& form : forms_)
        text = masked(std::move(text), form);
    return text;
}

}  // namespace synthesis
