// Text from outside (a file's name, a folder given) as the terminal shows it: a name can hold
// escape sequences that clear the screen, move the cursor or retitle the window, and bytes that
// are no UTF-8. Written out as \x1b, \n or \u009b they are only seen.
#pragma once

#include <string>
#include <string_view>

// `text` with each control character (C0, DEL and C1) and each byte that is no UTF-8 escaped.
std::string shown_escaped(std::string_view text);

// The same but for line feeds, which stay: a message of several lines.
std::string shown_lines(std::string_view text);
