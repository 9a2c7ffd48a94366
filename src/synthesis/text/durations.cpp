#include "durations.h"

#include <algorithm>
#include <cstdio>

namespace synthesis {

std::string minutes_seconds(std::chrono::microseconds duration)
{
    const auto seconds =
        std::chrono::round<std::chrono::seconds>(std::max(duration, std::chrono::microseconds{0})).count();
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::string duration_text(std::chrono::seconds duration)
{
    const auto total = duration.count();
    const auto hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
    if (hours > 0)
        return std::to_string(hours) + " 小时 " + std::to_string(minutes) + " 分";
    if (minutes > 0)
        return std::to_string(minutes) + " 分 " + std::to_string(seconds) + " 秒";
    return std::to_string(seconds) + " 秒";
}

std::string seconds_text(std::chrono::milliseconds duration)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

}  // namespace synthesis
