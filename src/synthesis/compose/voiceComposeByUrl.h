// The synthesis client's entry: probes, the choice of route, and the short-text route.
#pragma once

#include <optional>
#include <string>

#include "compose_long.h"
#include "compose_types.h"
#include "composition_control.h"
#include "http_client.h"
#include "service_addresses.h"

// The rules the entry follows, for its callers that measure a text, tell a commercial voice or
// send a request again as it does.
#include "lengths.h"
#include "retry.h"
#include "voice_table.h"

namespace synthesis {

// The connectivity probe: the probe page's answer; online only when its final status is 200.
HttpResponse get_network(const ClientConfig& config);

// Why the connectivity probe's answer means offline, in the user's words; empty when online.
std::string offline_reason(const HttpResponse& probe, const std::string& probe_url);

// The token probe: a tiny synthesis of 你好; 400 with the service's status 40000001 means the
// token has expired. The body is kept for the service's status and message.
HttpResponse get_token_expire(const std::string& appkey, const std::string& token, const ClientConfig& config);

// One short-text synthesis, saved as the numbered piece of `files`, or as its whole file when
// `piece` is empty. `encoded_text` is already percent-encoded; params.text is not used. `control`
// ends the waits between its retries and learns of an expired token.
FetchOutcome get_voice(const ComposeParams& params, const std::string& encoded_text, std::optional<std::size_t> piece,
                       CompositionFiles& files, const ClientConfig& config, CompositionControl& control);

// The whole composition; synchronous, it returns when every request and file is done.
// `control`, when given, receives progress and may cancel the composition from another thread.
ComposeResult compose(const ComposeParams& params, const ClientConfig& config = ClientConfig::from_build_settings(),
                      CompositionControl* control = nullptr);

// Goes on with the unfinished long text of the job file at `job_path`, with `appkey`, `token` and
// the job's own settings: the pieces it saved that are unchanged are kept, the others composed
// as in a fresh composition, then all joined into the one file. The job file goes once the
// composition succeeds and is brought up to date when it falls short again. With `token_source`
// the token is renewed as in a fresh composition.
ComposeResult resume(const std::filesystem::path& job_path, const std::string& appkey, const std::string& token,
                     const ClientConfig& config = ClientConfig::from_build_settings(),
                     CompositionControl* control = nullptr, TokenSource* token_source = nullptr);

}  // namespace synthesis
