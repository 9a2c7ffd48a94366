// The last-settings file ./voice_data.json: the form's six values of the last composition that
// passed its checks. It holds the token, so it is written owner-only and whole or not at all.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace synthesis {

inline constexpr char settings_path[] = "./voice_data.json";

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

// Replaces the file atomically; the reason when it cannot.
std::optional<std::string> write_settings_file(const StoredSettings& settings);

// What a settings file offers, each member as the form shows it; a member that is missing or of
// another type is left out and named in `problems` (never with its value: the file holds the token).
struct LastSettings {
    bool found = false;  // false when there is no file at all
    std::optional<std::string> appkey, token, speech_rate, volume, format, voice;
    std::vector<std::string> problems;
};

// Reads the file without ever blocking (a pipe of that name) or reading without end.
LastSettings read_settings_file();

// The reader's record: no file, read, or what was wrong with it.
void log_settings_read(const LastSettings& settings);

}  // namespace synthesis
