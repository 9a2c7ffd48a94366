// The environment variables the program reads, read in one place, so that each means the same
// everywhere: a variable set to nothing (TALVENIR_TOKEN=) counts as one not given.
#pragma once

#include <optional>
#include <string>

// The variable's value; nothing when it is not set or set to nothing.
std::optional<std::string> environment_value(const char* name);
