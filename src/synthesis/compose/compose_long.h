// The audio fetch shared by every route: test an address's status, then fetch and save it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "compose_types.h"
#include "composition_control.h"
#include "composition_files.h"

namespace synthesis {

// What became of one audio fetch. `failure` is empty when the file was saved, else a short
// reason a user understands (the service's status and message, or what went wrong locally).
struct FetchOutcome {
    bool saved = false;
    std::string failure;
    std::optional<nlohmann::json> sentences{};  // a long-text task's sentence times, when the service gave them
    bool token_expired = false;                 // the service refused the token as expired
};

// Who asks for an audio fetch: where it sends, whose cancel ends it, and how its retries are named.
struct FetchContext {
    const ClientConfig& config;
    CompositionControl& control;
    std::string piece;  // "第 5 段", as the records of the fetch's retries name it
};

// The service's status for a token that is invalid or has expired.
inline constexpr long long token_expired_code = 40000001;

// The service's answer that the token has expired: a composition that meets it renews its token
// once, when it has an AccessKey, and otherwise stops at once.
bool is_token_expiry(const HttpResponse& response);

// GETs `url` with the browser user-agent to test its status; on 200 `download_voice` saves it
// as the numbered piece of `files`, or as its whole file when `piece` is empty. `largest_audio` is
// the most the audio may weigh (largest_chunk_audio or largest_task_audio). Each of the two
// requests is sent again while its fault may pass; an expired token is told in the outcome.
FetchOutcome request_url(const std::string& url, CompositionFiles& files, std::optional<std::size_t> piece,
                         std::size_t largest_audio, const FetchContext& context);

// GETs `url` again, without headers of our own, and saves the body as that file of `files` when
// it is audio of the files' format of at most `largest_audio` bytes.
FetchOutcome download_voice(const std::string& url, CompositionFiles& files, std::optional<std::size_t> piece,
                            std::size_t largest_audio, const FetchContext& context);

// A long-text task: refused by the service, or accepted and then saved or failed.
struct LongTextOutcome {
    bool refused = false;  // the submission was answered with a status other than 200
    FetchOutcome fetch;    // otherwise: the audio saved, or why not
};

// The whole text as one task of the long-text service, saved as the whole file of `files`.
// Speech rate and volume are not part of a long-text request.
LongTextOutcome compose_commercial_long(const ComposeParams& params, CompositionFiles& files,
                                        const ClientConfig& config, CompositionControl& control);

// Submits the body text, which carries params.token, and, once the task is accepted, polls it
// to its end. A refusal's body goes to standard output masked by control.secrets().
LongTextOutcome requestLongTts4Post(const std::string& tts_body, const ComposeParams& params, CompositionFiles& files,
                                    const ClientConfig& config, CompositionControl& control);

// Polls an accepted task until it names its audio address, which `request_url` then fetches.
// Each poll carries the token of request_token, renewed once when the service refuses it. Ends
// with a failure when the task fails, when a poll still gets no usable answer from the service
// after its retries, or when the task outlasts config.long_task_limit; ends unsaved, without a
// reason, when the composition is cancelled.
FetchOutcome waitLoop4Complete(const std::string& url, const ComposeParams& params, const std::string& task_id,
                               const std::string& request_id, CompositionFiles& files, const ClientConfig& config,
                               CompositionControl& control);

}  // namespace synthesis
