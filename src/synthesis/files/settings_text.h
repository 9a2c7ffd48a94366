// The settings file's text: one exact form written, members read by key whatever their order.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace synthesis {

struct StoredSettings {
    std::string appkey;
    std::string token;
    int speech_rate = 0;
    int volume = 0;
    std::string format;
    std::string voice;  // display name
};

// Four-space indent, members in the order above, non-ASCII as itself, no final line end.
std::string settings_text(const StoredSettings& settings);

// What a settings file offers, each member as the form shows it; a member that is missing or of
// another type is left out and named in `problems` (never with its value: the file holds the token).
struct LastSettings {
    bool found = false;  // false when there is no file at all
    std::optional<std::string> appkey, token, speech_rate, volume, format, voice;
    std::vector<std::string> problems;
};

// The members of a settings file's text (`found` is true).
LastSettings settings_from_text(const std::string& text);

}  // namespace synthesis
