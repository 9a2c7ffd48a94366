// The two percent-encodings the service asks for: one for the texts and credentials of the
// synthesis interfaces, the other (RFC 3986) for the signed requests of its OpenAPI.
#pragma once

#include <string>
#include <string_view>

namespace synthesis {

// UTF-8 bytes; ASCII letters, digits and "_.-/" stay, every other byte becomes %XX (upper case).
std::string percent_encode(std::string_view text);

// UTF-8 bytes; ASCII letters, digits and "-_.~" stay, every other byte becomes %XX (upper case):
// a space is %20, "*" is %2A and "/" is %2F, unlike percent_encode.
std::string percent_encode_rfc3986(std::string_view text);

}  // namespace synthesis
