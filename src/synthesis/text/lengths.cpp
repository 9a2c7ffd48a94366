#include "lengths.h"

#include <algorithm>

namespace synthesis {

std::size_t code_points(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), starts_code_point));
}

std::string shortened(std::string text, std::size_t limit)
{
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (starts_code_point(text[at]) && seen++ == limit) {
            text.resize(at);
            return text + "…";
        }
    }
    return text;
}

std::string shortened_to_bytes(std::string text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && !starts_code_point(text[end]))
        --end;
    text.resize(end);
    return text + "…";
}

std::string size_text(std::size_t bytes)
{
    if (bytes >= (std::size_t{1} << 30) && bytes % (std::size_t{1} << 30) == 0)
        return std::to_string(bytes >> 30) + " GB";
    return std::to_string(bytes >> 20) + " MB";
}

}  // namespace synthesis
