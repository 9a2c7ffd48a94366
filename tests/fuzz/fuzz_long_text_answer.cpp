// Whatever the long-text service answers, reading it never crashes, and a task is only ever
// done with a web address to fetch.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_answer.h"
#include "long_text_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<synthesis::HttpResponse> made = answer_from(data, size);
    if (!made)
        return 0;
    const synthesis::HttpResponse& answer = *made;

    const synthesis::PollStep step = synthesis::judge_poll_answer(answer);
    if (step.state == synthesis::PollState::done &&
        !(step.detail.starts_with("https://") || step.detail.starts_with("http://")))
        __builtin_trap();
    if (step.state == synthesis::PollState::failed && step.detail.empty())
        __builtin_trap();

    if (const auto task = synthesis::read_submission_answer(answer.body))
        if (task->task_id.empty() || task->request_id.empty())
            __builtin_trap();
    return 0;
}
