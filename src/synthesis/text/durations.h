// Durations as the user reads them: on a clock, in words, and in seconds with a tenth.
#pragma once

#include <chrono>
#include <string>

namespace synthesis {

// "mm:ss", to the nearest second, the minutes running on past 59.
std::string minutes_seconds(std::chrono::microseconds duration);

// "2 小时 46 分", "1 分 40 秒", "56 秒": the largest two units, the smaller left out of an hour's.
std::string duration_text(std::chrono::seconds duration);

// "2.5": seconds to a tenth, as a wait or the time a composition took is told.
std::string seconds_text(std::chrono::milliseconds duration);

}  // namespace synthesis
