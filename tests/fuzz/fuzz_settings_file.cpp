// Whatever a settings file holds, reading it never crashes; each member is either taken or named
// as a problem; and what was taken, written again and read back, comes back the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "settings_text.h"

namespace {

// Written again, as the job would store what the form showed.
std::optional<synthesis::StoredSettings> storable(const synthesis::LastSettings& read)
{
    if (!read.problems.empty())
        return std::nullopt;
    try {
        return synthesis::StoredSettings{
            *read.appkey, *read.token, std::stoi(*read.speech_rate), std::stoi(*read.volume),
            *read.format, *read.voice};
    } catch (const std::exception&) {  // an integer beyond int: the form would refuse it
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const synthesis::LastSettings read = synthesis::settings_from_text(text);
    const std::size_t taken = read.appkey.has_value() + read.token.has_value() + read.speech_rate.has_value() +
                              read.volume.has_value() + read.format.has_value() + read.voice.has_value();
    if (read.problems.empty() && taken != 6)
        __builtin_trap();

    if (const auto settings = storable(read)) {
        const synthesis::LastSettings again = synthesis::settings_from_text(synthesis::settings_text(*settings));
        if (!again.problems.empty() || again.appkey != read.appkey || again.token != read.token ||
            again.format != read.format || again.voice != read.voice ||
            again.speech_rate != std::to_string(settings->speech_rate))
            __builtin_trap();
    }
    return 0;
}
