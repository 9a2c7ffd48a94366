// The command line's own rules, without a child process: the environment's variables where an
// empty one is none, and names shown on a terminal with their control characters escaped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "environment.h"
#include "shown_text.h"

namespace {

TEST(Environment, AnEmptyValueIsNoValue)
{
    const char* const name = "TALVENIR_CLI_TEST_VARIABLE";
    const struct {
        std::optional<std::string> set;  // nothing: not set at all
        std::optional<std::string> read;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" ", " "},
        {"demo-token", "demo-token"},
    };
    for (const auto& c : cases) {
        if (c.set)
            ::setenv(name, c.set->c_str(), 1);
        else
            ::unsetenv(name);
        EXPECT_EQ(environment_value(name), c.read) << c.set.value_or("(not set)");
    }
    ::unsetenv(name);
}

TEST(ShownText, ControlCharactersAndStrayBytesAreEscaped)
{
    const struct {
        std::string text;
        std::string escaped;
        std::string lines;  // with line feeds kept
    } cases[] = {
        {"第01章.txt", "第01章.txt", "第01章.txt"},
        {"a\x1b]0;title\a.txt", "a\\x1b]0;title\\x07.txt", "a\\x1b]0;title\\x07.txt"},
        {"a\nb\rc\td", "a\\nb\\rc\\td", "a\nb\\rc\\td"},
        {"\x7f", "\\x7f", "\\x7f"},
        {"C1 \xc2\x9b"
         "2J",
         "C1 \\u009b2J", "C1 \\u009b2J"},
        {"\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},  // a no-break space is no control character
        {"\xff名\xe5\x90", "\\xff名\\xe5\\x90", "\\xff名\\xe5\\x90"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_escaped(c.text), c.escaped) << c.text;
        EXPECT_EQ(shown_lines(c.text), c.lines) << c.text;
    }
}

}  // namespace
