// Sample-rate conversion of mono 16-bit audio.
#pragma once

#include <cstdint>
#include <vector>

namespace standin {

// Band-limited conversion of mono samples from `from_rate` to `to_rate` (both positive).
std::vector<std::int16_t> resample(const std::vector<std::int16_t>& input, int from_rate, int to_rate);

}  // namespace standin
