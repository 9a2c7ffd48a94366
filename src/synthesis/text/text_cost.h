// What a text will cost before it is sent: its characters as the service counts them, the route
// it takes, and roughly how long its audio will last.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace synthesis {

// The long-text service refuses a task of more code points than this.
inline constexpr std::size_t long_text_limit = 100000;

struct TextCost {
    enum class Route { short_text, chunks, long_task };
    std::size_t characters = 0;  // code points
    Route route = Route::short_text;
    std::size_t pieces = 0;        // requests of the chunk route, from the cutter itself
    bool nothing_to_read = false;  // white space only, or nothing the cutter keeps
    // The estimate and the pace it assumed; nothing while the speech rate is not valid.
    std::optional<double> characters_per_second;
    std::optional<std::chrono::seconds> audio;

    bool over_limit() const { return route == Route::long_task && characters > long_text_limit; }
};

// The route of a text of `characters` code points with this voice: a commercial voice's text is one
// long-text task, a text shorter than short_text_limit one short-text request, any other is cut into chunks.
TextCost::Route route_for(std::size_t characters, const std::string& voice_id);

// `speech_rate` is nothing while the form's field does not hold a valid rate. A long-text task is
// sent without a rate, so its audio is estimated at the normal one.
TextCost cost_of(std::string_view text, const std::string& voice_id, std::optional<int> speech_rate);

// Code points that are not white space: what the speech is made of, and what the pace counts.
std::size_t spoken_characters(std::string_view text);

// Characters read aloud per second of audio at `speech_rate` (-500 to 500): an estimate measured
// from the local stand-in's speech (bench/speech_rate.cpp); the real service's pace is not known.
double characters_per_second(int speech_rate);

// The cost line under the text box; empty for an empty text.
std::string describe(const TextCost& cost);

// Why a text is not sent with this voice, or nothing; the same rule the cost line shows in red.
std::optional<std::string> check_text_length(std::string_view text, const std::string& voice_id);

}  // namespace synthesis
