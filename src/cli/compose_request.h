// From what `talvenir compose` was given to checked form values and a queue of texts, or the
// message that refuses them (the form's own messages, printed instead of shown in a dialog).
#pragma once

#include <filesystem>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "command_line.h"
#include "compose_queue.h"
#include "form_checks.h"
#include "settings_store.h"

struct PreparedCompose {
    synthesis::FormValues values;  // all but the text, which each item brings
    std::vector<synthesis::QueueItem> items;
    std::string refusal;  // empty when the rest can be composed
};

struct PreparedResume {
    synthesis::FormValues values;  // the appkey and the token; every other setting is the job's own
    std::vector<std::filesystem::path> job_files;
    std::string refusal;  // empty when they can be continued
};

// Where the token comes from: the options, the environment or the settings file; or an AccessKey,
// which is asked for one only once everything else has passed, in place of all of those.
enum class TokenOrigin { given, access_key };

// `talvenir compose --resume`: the job files named, or every one in `audio_folder`, and the
// credentials from where a composition takes them.
PreparedResume prepare_resume(const ComposeRequest& request, const synthesis::LastSettings& settings,
                              const std::filesystem::path& audio_folder, TokenOrigin token_origin);

// Values come from the options, then the environment (appkey, token), then the settings file,
// then the form's defaults. Every file is read here, in its natural order unless --keep-order.
PreparedCompose prepare_compose(const ComposeRequest& request, const synthesis::LastSettings& settings,
                                TokenOrigin token_origin);

// A file or folder as named on the command line: one named relative to where the command was
// started is there, also when the command works in another folder.
std::filesystem::path from_start_folder(const ComposeRequest& request, const std::string& named);

// --name as the base name of the audio files, made safe as a name taken from a file is: its
// control characters "_", cut to leave room for the variant and piece suffixes in the file
// system's 255 bytes. Why it cannot be one: empty, a "/", a leading "." or no UTF-8.
tl::expected<std::string, std::string> safe_base_name(std::string name);
