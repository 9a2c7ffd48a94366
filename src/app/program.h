// The program from start to end: run log, window, event loop, and the wait for a composition
// still running when the window closes.
#pragma once

#include "compose_types.h"

// Returns the process's exit status: the event loop's code, or 1 when the run log cannot be opened.
int run_talvenir(int argc, char* argv[], const synthesis::ClientConfig& config);
