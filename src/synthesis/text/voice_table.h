// The voices the form offers: display names as the user sees them, ids as the service knows them.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

struct VoiceEntry {
    std::string_view name;  // display name, also what the settings file stores
    std::string_view id;    // the service's voice id
};

// All 42 voices in the order of the voice box; the seven "(商用)" voices come last.
extern const std::array<VoiceEntry, 42> voice_json;

// The id of a display name; empty for a name not in the table.
std::string voice_id(std::string_view name);

// The display name of a display name or of a voice id; empty when it is neither.
std::string voice_name(std::string_view name_or_id);

namespace synthesis {

// Voices that only the long-text service offers.
extern const std::vector<std::string> voice_commercial;
bool is_commercial(const std::string& voice);

}  // namespace synthesis
