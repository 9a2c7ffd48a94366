// Where the program works: the current folder, the one given with --workdir, or the per-user
// folder that a desktop menu starts it in, so that its files never scatter over the home folder.
#pragma once

#include <optional>
#include <string>

#include "command_line.h"

// ~/.local/share/talvenir (or under $XDG_DATA_HOME); empty when there is no home folder.
std::string user_folder();

// Makes the folder the invocation asks for the working folder, creating the per-user one on first
// use; the reason when it cannot.
std::optional<std::string> enter_work_folder(const Invocation& invocation);
