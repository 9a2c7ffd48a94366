#include "long_text_answer.h"

#include <nlohmann/json.hpp>

#include "service_answer.h"

namespace synthesis {
namespace {

constexpr long long task_done = 20000000;
constexpr long long first_failure_code = 40000000;  // client and server errors of the service

const nlohmann::json* member(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string text_member(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string{};
}

bool is_web_address(const std::string& address)
{
    return address.starts_with("https://") || address.starts_with("http://");
}

}  // namespace

PollStep judge_poll_answer(const HttpResponse& answer)
{
    if (answer.stopped == HttpStop::too_large && answer.status == 200)
        return {PollState::failed, "查询长文本任务时" + describe_answer(answer)};
    if (!answer.complete() || *answer.status >= 500)
        return {PollState::unanswered, describe_answer(answer)};
    if (*answer.status != 200)
        return {PollState::failed, "查询长文本任务时" + describe_answer(answer)};
    const auto json = nlohmann::json::parse(answer.body, nullptr, false);
    if (!json.is_object())
        return {PollState::failed, "长文本任务的查询回答无法识别（状态码 " + std::to_string(*answer.status) + "）"};

    const nlohmann::json* code = member(json, "error_code");
    if (!code)
        return {PollState::running, {}};
    if (!code->is_number_integer())
        return {PollState::failed, "长文本任务的查询回答无法识别"};
    const long long value = code->get<long long>();
    if (value >= first_failure_code)
        return {PollState::failed,
                "长文本任务失败（" + std::to_string(value) + " " + text_member(json, "error_message") + "）"};
    if (value != task_done || !member(json, "data"))
        return {PollState::running, {}};

    const nlohmann::json& data = *member(json, "data");
    const nlohmann::json* address = member(data, "audio_address");
    if (!address)
        return {PollState::failed, "长文本任务的查询回答无法识别"};
    if (address->is_null())
        return {PollState::running, {}};
    if (!address->is_string() || !is_web_address(address->get<std::string>()))
        return {PollState::failed, "长文本任务给出的音频地址无效"};
    const nlohmann::json* sentences = member(data, "sentences");
    if (!sentences || sentences->is_null())
        return {PollState::done, address->get<std::string>()};
    return {PollState::done, address->get<std::string>(), *sentences};
}

std::optional<SubmittedTask> read_submission_answer(const std::string& body)
{
    const auto json = nlohmann::json::parse(body, nullptr, false);
    const nlohmann::json* data = member(json, "data");
    SubmittedTask task{data ? text_member(*data, "task_id") : std::string{}, text_member(json, "request_id")};
    if (task.task_id.empty() || task.request_id.empty())
        return std::nullopt;
    return task;
}

}  // namespace synthesis
