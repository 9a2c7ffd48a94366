// Reading the long-text service's answers: what a submission and each poll of a task said.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "http_client.h"

namespace synthesis {

struct SubmittedTask {
    std::string task_id;
    std::string request_id;
};

// The task of an accepted submission, or nothing when the answer lacks its ids.
std::optional<SubmittedTask> read_submission_answer(const std::string& body);

enum class PollState {
    running,     // the task is still being worked on: poll again
    unanswered,  // no usable answer from the service this time (no response, a server error)
    done,        // the audio address has arrived
    failed,      // the task failed, or the answer cannot be understood
};

struct PollStep {
    PollState state = PollState::running;
    std::string detail;                         // the audio address when done, the reason when failed or unanswered
    std::optional<nlohmann::json> sentences{};  // when done: the sentence times, if the answer had them
};

PollStep judge_poll_answer(const HttpResponse& answer);

}  // namespace synthesis
