// The secrets of one composition kept out of every text it lets out: the tokens it was given and
// fetched, and the AccessKey, in each form a request carries them in and an answer may quote.
#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace synthesis {

// What stands in a text where a secret stood; the same for every secret, so it tells nothing.
inline constexpr char secret_mask_text[] = "******";

// Safe from several threads: the workers and the token renewals add while others apply.
class SecretMask {
public:
    // `secret` as it is and percent-encoded by both query rules (percent_encode and
    // percent_encode_rfc3986), each encoding with upper- and lower-case hex digits.
    void add(std::string_view secret);

    // `text` with each secret that stands as a whole replaced by secret_mask_text: the characters
    // on both sides of it are not token characters (ASCII letters, digits, "-" and "_"), or the
    // one before it ends a %XX escape. A secret inside a longer word is left alone.
    std::string apply(std::string text) const;

private:
    mutable std::shared_mutex mutex_;
    std::vector<std::string> forms_;  // longest first, so that no shorter form takes part of a longer one
};

}  // namespace synthesis
