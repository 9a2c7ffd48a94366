// A strict little SRT reader for the tests, so that what the program writes is read back the
// way a player reads it, not compared with the writer's own output.
#pragma once

#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace srt_testing {

using Lines = std::vector<std::string>;

struct Cue {
    std::string begin;
    std::string end;
    Lines lines;
    bool operator==(const Cue&) const = default;
};

inline void PrintTo(const Cue& cue, std::ostream* os)
{
    *os << cue.begin << " --> " << cue.end;
    for (const std::string& line : cue.lines)
        *os << " | " << line;
}

// Reads an SRT text strictly: no byte order mark, LF line ends, cues numbered from 1, a time
// line, one or more lines of text, one blank line between cues, nothing else. Nothing when
// anything is out of place.
inline std::optional<std::vector<Cue>> read_srt(const std::string& srt)
{
    static const std::regex time_line(R"((\d{2,}:[0-5]\d:[0-5]\d,\d{3}) --> (\d{2,}:[0-5]\d:[0-5]\d,\d{3}))");
    std::vector<Cue> cues;
    if (srt.empty())
        return cues;
    if (srt.starts_with("\xef\xbb\xbf") || srt.find('\r') != std::string::npos || !srt.ends_with("\n") ||
        srt.ends_with("\n\n"))
        return std::nullopt;
    std::istringstream in(srt);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch times;
        if (line != std::to_string(cues.size() + 1) || !std::getline(in, line) ||
            !std::regex_match(line, times, time_line))
            return std::nullopt;
        Cue cue{times[1], times[2], {}};
        while (std::getline(in, line) && !line.empty())
            cue.lines.push_back(line);
        if (cue.lines.empty())
            return std::nullopt;
        cues.push_back(std::move(cue));
    }
    return cues;
}

}  // namespace srt_testing
