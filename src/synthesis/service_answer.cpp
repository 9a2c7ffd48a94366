#include "service_answer.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace synthesis {

// The short-text interface says "status"/"message", the long-text one "error_code"/"error_message";
// the long-text one's "status" repeats the HTTP status, which the lower bound leaves out.
ServiceError service_error(const std::string& body)
{
    const auto json = nlohmann::json::parse(body, nullptr, false);
    ServiceError error;
    if (!json.is_object())
        return error;
    for (const char* key : {"status", "error_code"}) {
        const auto code = json.find(key);
        if (code != json.end() && code->is_number_integer() && code->get<long long>() >= 10000000) {
            error.code = code->get<long long>();
            break;
        }
    }
    for (const char* key : {"message", "error_message"}) {
        const auto message = json.find(key);
        if (message != json.end() && message->is_string() && !message->get_ref<const std::string&>().empty()) {
            error.message = message->get<std::string>();
            break;
        }
    }
    return error;
}

std::string ServiceError::text() const
{
    if (code == 0)
        return message;
    return std::to_string(code) + (message.empty() ? "" : " " + message);
}

std::string describe_answer(const HttpResponse& response)
{
    if (!response.file_error.empty())
        return "无法写入音频文件（" + response.file_error + "）";
    if (!response.status)
        return "服务无响应（" + response.error + "）";
    if (!response.error.empty())
        return "传输中断（" + response.error + "）";
    if (*response.status == 200)
        return {};
    std::string text = "服务返回状态码 " + std::to_string(*response.status);
    if (const auto detail = service_error(response.body).text(); !detail.empty())
        text += "（" + detail + "）";
    return text;
}

void print_line(const std::string& line)
{
    const std::string whole = line + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

std::string redact(std::string text, const std::string& secret)
{
    if (secret.empty())
        return text;
    static const std::string mask = "******";
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mask.size()))
        text.replace(at, secret.size(), mask);
    return text;
}

}  // namespace synthesis
