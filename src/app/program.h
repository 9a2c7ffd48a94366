// The program from start to end: its arguments, then either a command that needs no display
// (help, version, compose) or the window: run log, event loop, and the wait for a composition
// still running when the window closes.
#pragma once

#include "compose_types.h"

// Returns the process's exit status: the event loop's code or the command's (see --help).
int run_talvenir(int argc, char* argv[], const synthesis::ClientConfig& config);
