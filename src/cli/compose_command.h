// `talvenir compose`: the same compositions as the window's, from a terminal or a script, with
// no display. Its own parts are the values' sources, what it prints and its exit status.
#pragma once

#include "command_line.h"
#include "compose_types.h"

namespace exit_status {
inline constexpr int success = 0;
inline constexpr int start_failed = 1;
inline constexpr int bad_arguments = 2;
inline constexpr int network_fail = 3;
inline constexpr int token_expired = 4;
inline constexpr int not_commercial = 5;
inline constexpr int synthesis_fail = 6;
inline constexpr int cancelled = 130;
}  // namespace exit_status

int run_compose_command(const ComposeRequest& request, const synthesis::ClientConfig& config);
