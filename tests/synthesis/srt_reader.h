// A strict little SRT reader for the tests, so that what the program writes is read back the
// way a player reads it, not compared with the writer's own output.
#pragma once

#include <gtest/gtest.h>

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
    *os << cue.begin << " --> " << cue.end << " " << testing::PrintToString(cue.lines);
}

// Reads an SRT text strictly: numbered from 1, a time line, one or more lines of text, a blank
// line between cues, nothing else. Fails the test at the first thing out of place.
inline std::vector<Cue> read_srt(const std::string& srt)
{
    static const std::regex time_line(R"((\d{2,}:[0-5]\d:[0-5]\d,\d{3}) --> (\d{2,}:[0-5]\d:[0-5]\d,\d{3}))");
    std::vector<Cue> cues;
    EXPECT_FALSE(srt.starts_with("\xef\xbb\xbf")) << "no byte order mark";
    EXPECT_EQ(srt.find('\r'), std::string::npos);
    if (srt.empty())
        return cues;
    EXPECT_TRUE(srt.ends_with("\n") && !srt.ends_with("\n\n")) << srt;
    std::istringstream in(srt);
    std::string line;
    while (std::getline(in, line)) {
        EXPECT_EQ(line, std::to_string(cues.size() + 1)) << "cue number";
        std::smatch times;
        if (!std::getline(in, line) || !std::regex_match(line, times, time_line)) {
            ADD_FAILURE() << "no time line: " << line;
            return cues;
        }
        Cue cue{times[1], times[2], {}};
        while (std::getline(in, line) && !line.empty())
            cue.lines.push_back(line);
        EXPECT_FALSE(cue.lines.empty()) << "a cue without text";
        cues.push_back(std::move(cue));
    }
    return cues;
}

}  // namespace srt_testing
