// Where the program works: the current folder, the one given with --workdir, or the per-user
// folder that a desktop menu starts it in, so that its files never scatter over the home folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "command_line.h"

// ~/.local/share/talvenir (or under $XDG_DATA_HOME); empty when there is no home folder.
std::string user_folder();

// What a killed run (the window's or the command's, a second Ctrl+C included) left half written
// in `audio_folder` and beside the settings file, removed, with one record when there was any.
void remove_what_a_killed_run_left(const std::filesystem::path& audio_folder);

// Makes the folder the invocation asks for the working folder, creating the per-user one on first
// use. When it moves there, the folder it was started in, which the files named on the command
// line are relative to; nothing when it stays. The reason when it cannot.
tl::expected<std::optional<std::filesystem::path>, std::string> enter_work_folder(const Invocation& invocation);
