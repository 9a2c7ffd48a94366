#include "create_token_answer.h"

#include <nlohmann/json.hpp>

#include "service_answer.h"

namespace synthesis {
namespace {

// The OpenAPI's own error form: {"Code": "...", "Message": "...", "RequestId": ..., "HostId": ...}.
std::string openapi_detail(const std::string& body)
{
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object())
        return {};
    std::string detail;
    for (const char* key : {"Code", "Message"}) {
        const auto member = json.find(key);
        if (member != json.end() && member->is_string() && !member->get_ref<const std::string&>().empty())
            detail += (detail.empty() ? "" : "：") + member->get<std::string>();
    }
    return detail;
}

std::string refusal(const HttpResponse& response)
{
    std::string text = "服务返回状态码 " + std::to_string(*response.status);
    if (const auto detail = openapi_detail(response.body); !detail.empty())
        text += "（" + detail + "）";
    return text;
}

std::optional<ServiceToken> token_in(const std::string& body)
{
    const auto json = nlohmann::json::parse(body, nullptr, false);
    const nlohmann::json::json_pointer id("/Token/Id"), expire_time("/Token/ExpireTime");
    if (!json.is_object() || !json.contains(id) || !json.contains(expire_time) || !json.at(id).is_string() ||
        json.at(id).get_ref<const std::string&>().empty() || !json.at(expire_time).is_number_integer())
        return std::nullopt;
    const std::chrono::seconds since_epoch(json.at(expire_time).get<long long>());
    return ServiceToken{json.at(id).get<std::string>(), std::chrono::system_clock::time_point(since_epoch)};
}

}  // namespace

TokenAnswer read_create_token_answer(const HttpResponse& response)
{
    if (!response.complete())
        return {std::nullopt, describe_answer(response)};
    if (*response.status != 200)
        return {std::nullopt, refusal(response)};
    if (auto token = token_in(response.body))
        return {std::move(token), {}};
    return {std::nullopt, "服务的应答中没有 token"};
}

}  // namespace synthesis
