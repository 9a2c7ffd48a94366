// What the window hands the synthesis client, what it gets back, and where the client talks to.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "http_client.h"
#include "retry_policy.h"

namespace synthesis {

class TokenSource;

// The eight composition parameters, always in this order.
struct ComposeParams {
    std::string appkey;      // as typed
    std::string token;       // as typed
    std::string voice;       // the service's voice id, such as "Xiaoyun"
    int speech_rate = 0;     // -500 to 500
    std::string format;      // "mp3", "wav" or "pcm"; also the audio file's extension
    int volume = 50;         // 0 to 100
    std::string file_name;   // base file name made at the press
    std::string text;        // as typed, unencoded
    bool subtitles = false;  // also write the subtitles, file_name + ".srt", beside the audio
    // With an AccessKey, where the requests take their token from, `token` being the first; it
    // outlives the composition. Null: every request carries `token`.
    TokenSource* token_source = nullptr;
};

namespace result {
inline constexpr const char success[] = "success";
inline constexpr const char network_fail[] = "network fail";
inline constexpr const char token_expired[] = "token expired";
inline constexpr const char not_commercial[] = "not commercial";
// The token probe refused for another reason than the token, such as an unknown appkey.
inline constexpr const char request_refused[] = "request refused";
// A composition in which some synthesis did not end in a saved file.
inline constexpr const char synthesis_fail[] = "synthesis fail";
// A long text whose pieces were all saved but could not be joined into one file.
inline constexpr const char join_fail[] = "join fail";
// The service refused the token during the composition, after the token probe had passed.
inline constexpr const char token_expired_midway[] = "token expired midway";
// A composition the user stopped before all its files were saved.
inline constexpr const char cancelled[] = "cancelled";
}  // namespace result

// What became of the subtitles of a composition that asked for them.
struct SubtitleOutcome {
    std::filesystem::path file;  // the subtitle file written; empty when there is none
    std::size_t left_out = 0;    // sentences of the service whose times were not trusted
    std::string problem;         // why there is no file; empty when there is one
    bool operator==(const SubtitleOutcome&) const = default;
};

struct ComposeResult {
    std::string value;  // one of the strings in `result`
    // What the user is told besides the result, never the token: for "synthesis fail" and
    // "request refused" what went wrong, for "network fail" why the probe page did not answer.
    std::string reason;
    std::size_t saved = 0;                       // audio files saved by the composition
    std::filesystem::path audio_file{};          // the composition's one audio file; empty when it has none
    std::vector<std::size_t> missing{};          // numbers of the pieces of a long text that were not saved
    std::optional<SubtitleOutcome> subtitles{};  // when they were asked for and the audio was saved
    std::filesystem::path job_file{};            // what going on with an unfinished long text needs
    // How long audio_file plays, measured once when it was made; nothing when it cannot be read.
    std::optional<std::chrono::microseconds> audio_duration{};
    bool operator==(const ComposeResult&) const = default;
};

// "缺少第 2、5–9 段": the numbers the pieces' files carry, runs of them as ranges.
std::string describe_missing(const std::vector<std::size_t>& missing);

// The folder, under the working directory, that every composition saves its audio in.
inline constexpr char default_audio_folder[] = "audioFiles";

// Where the client sends its requests and how patiently. The defaults are the build-time settings;
// tests point it at the local stand-in of the service.
struct ClientConfig {
    std::string gateway_host;  // host[:port]; requests go to https://<gateway_host>/...
    std::string meta_host;     // host[:port] of the OpenAPI that creates tokens from an AccessKey
    std::string probe_url;
    std::string notify_url;
    HttpOptions http;
    std::chrono::milliseconds chunk_wait{500};                          // before each chunk request of a worker
    std::chrono::milliseconds poll_interval{3000};                      // between polls of a long-text task
    std::chrono::milliseconds long_task_limit = std::chrono::hours(3);  // the service's own bound for a task
    RetryPolicy retry;  // for the requests of a composition after the probes
    // A token from an AccessKey that stays valid less than this much longer is renewed before a request.
    std::chrono::seconds token_margin = std::chrono::minutes(10);
    std::filesystem::path audio_folder = default_audio_folder;

    static ClientConfig from_build_settings();
};

}  // namespace synthesis
