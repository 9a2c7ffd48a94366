// The last-settings file ./voice_data.json: the form's six values of the last composition that
// passed its checks. It holds the token, so it is written owner-only and whole or not at all.
#pragma once

#include <optional>
#include <string>

#include "settings_text.h"

namespace synthesis {

inline constexpr char settings_path[] = "./voice_data.json";

// Replaces the file atomically; the reason when it cannot.
std::optional<std::string> write_settings_file(const StoredSettings& settings);

// Reads the file without ever blocking (a pipe of that name) or reading without end.
LastSettings read_settings_file();

// The reader's record: no file, read, or what was wrong with it.
void log_settings_read(const LastSettings& settings);

}  // namespace synthesis
