// /rest/v1/tts/async: long-text tasks submitted (POST) and polled (GET), and the audio a finished
// task leaves at /audio/<task>.<format>.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <tl/expected.hpp>

#include "service_common.h"

namespace standin {

class TokenService;

class LongTextTasks {
public:
    LongTextTasks(const Options& options, const TokenService& tokens, const PreparedSpeech& prepared);

    // Polls answered RUNNING before each later task succeeds.
    void set_running_polls(int polls);

    SynthesisAnswer submit_answer(const httplib::Request& req);
    // A finished task's audio address is under `base_url`; `timing_fault`, one of the
    // sentences_* kinds, bends the sentences a task that asked for subtitles reports.
    Answer poll_answer(const httplib::Request& req, const std::string& base_url,
                       std::optional<FaultKind> timing_fault = std::nullopt);
    Answer audio_answer(const httplib::Request& req) const;

    // The speech a submission's tts_request asks for, its text read as plain text and SSML mixed;
    // or the service's refusal of its parameters. Text, format, voice and sample_rate are there
    // with their types.
    static tl::expected<PlannedSpeech, Refusal> speech_for(const Json& tts_request);

    // The interface's error body: {status, error_code, error_message, request_id}.
    static Answer error(int status, int code, const std::string& message);
    // A poll's answer that says SUCCESS, with an audio address of the caller's choosing.
    static Answer finished(const std::string& task_id, std::string audio_address);
    // A poll's answer for a task the service gave up: error_code `code` and no audio.
    static Answer failed(const std::string& task_id, int code);

private:
    struct Task {
        std::string appkey;
        PlannedSpeech speech;
        bool subtitles = false;  // the submission asked for the sentences' times
        int running_polls_owed = 0;
        std::chrono::steady_clock::time_point submitted;
    };
    // What a poll learns of its task; no format when there is no such task of the appkey.
    struct TaskState {
        std::optional<std::string> format;
        bool running = false;
        std::optional<PlannedSpeech> subtitled;  // the speech whose times the answer carries
    };

    TaskState poll_task(const std::string& task_id, const std::string& appkey);

    const std::set<std::string> appkeys_;
    const std::set<std::string> long_text_appkeys_;
    const std::chrono::milliseconds task_duration_;
    const TokenService& tokens_;
    const PreparedSpeech& prepared_;
    mutable std::mutex mutex_;
    int running_polls_;
    std::map<std::string, Task> tasks_;
};

}  // namespace standin
