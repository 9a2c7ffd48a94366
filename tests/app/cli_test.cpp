// The command line's own rules, without a child process: the environment's variables where an
// empty one is none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "environment.h"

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

}  // namespace
