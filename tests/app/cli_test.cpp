// The command line's own rules, without a child process: arguments kept byte for byte, the
// environment's variables where an empty one is none, --name made a safe base name, and names
// shown on a terminal with their control characters escaped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "compose_request.h"
#include "environment.h"
#include "sample_text.h"
#include "shown_text.h"

namespace {

TEST(Arguments, EveryByteComesBackAsGiven)
{
    const std::string cases[] = {
        "",
        "第03章.txt",
        "--name=天气",
        "\xff",                  // no UTF-8 at all
        "a\xe4\xb8z",            // a character cut short
        "\xed\xa0\x80",          // a surrogate, which UTF-8 may not hold
        "\xf0\x90\x82\x80\xc3",  // U+10080, whose second half looks like an escaped byte, then a lone lead byte
        "\x1b[2J\a\r",
    };
    for (const std::string& bytes : cases)
        EXPECT_EQ(argument_bytes(argument_text(bytes)), bytes) << bytes;
    EXPECT_EQ(argument_text("第03章"), QStringLiteral("第03章"));
}

// An option's value and a file's name reach the command as the bytes given, whatever the locale.
TEST(Arguments, AnOptionValueKeepsItsBytes)
{
    CommandLine command_line;
    const Invocation invocation =
        command_line.read({"talvenir", "compose", "--name", argument_text("名\xff"), argument_text("a\xfe.txt")});
    ASSERT_EQ(invocation.mode, Invocation::Mode::compose);
    EXPECT_EQ(invocation.compose.name, std::optional<std::string>("名\xff"));
    EXPECT_EQ(invocation.compose.files, std::vector<std::string>{"a\xfe.txt"});
}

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

TEST(BaseName, NameIsMadeSafeOrRefused)
{
    const std::string long_name(300, 'a');
    const std::string chinese_245 = "x" + test_support::repeated("章", 81) + "y";  // byte 200 is inside a character
    const struct {
        const char* what;
        std::string given;
        std::optional<std::string> made;  // nothing: refused
    } cases[] = {
        {"a plain name", "第01章", "第01章"},
        {"a line feed", "第01章\n续", "第01章_续"},
        {"a carriage return", "a\rb", "a_b"},
        {"escape and bell", "a\x1b[2J\a", "a_[2J_"},
        {"delete", "a\x7f", "a_"},
        {"200 bytes stay", std::string(200, 'a'), std::string(200, 'a')},
        {"300 bytes are cut to 200", long_name, std::string(200, 'a')},
        {"cut at a character's start", chinese_245, "x" + test_support::repeated("章", 66)},
        {"empty", "", std::nullopt},
        {"a slash", "a/b", std::nullopt},
        {"hidden", ".a", std::nullopt},
        {"no UTF-8", "名\xff", std::nullopt},
        {"a character cut short", "名\xe5\x90", std::nullopt},
    };
    for (const auto& c : cases) {
        const tl::expected<std::string, std::string> made = safe_base_name(c.given);
        ASSERT_EQ(made.has_value(), c.made.has_value()) << c.what;
        if (made)
            EXPECT_EQ(*made, *c.made) << c.what;
        else
            EXPECT_TRUE(made.error().starts_with("--name ")) << made.error();
    }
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
        {"\uFFFD", "\uFFFD", "\uFFFD"},  // a replacement character of the text's own is no stray byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_escaped(c.text), c.escaped) << c.text;
        EXPECT_EQ(shown_lines(c.text), c.lines) << c.text;
    }
}

}  // namespace
