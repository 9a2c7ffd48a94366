#include "service_answer.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "lengths.h"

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

namespace {

// Why the client itself ended a transfer, in the user's words; empty when it did not.
std::string describe_stop(HttpStop stop)
{
    switch (stop) {
    case HttpStop::none:
        return {};
    case HttpStop::cancelled:
        return "已取消";
    case HttpStop::too_slow:
        return "服务器响应过慢";
    case HttpStop::too_large:
        return "服务器的回答大于 " + size_text(largest_answer);
    case HttpStop::header_too_large:
        return "服务器回答的头部过长";
    case HttpStop::url_too_long:
        return "请求地址长于 " + std::to_string(longest_url) + " 字节，未发送";
    case HttpStop::unsafe_redirect:
        return "服务器要求转到非 https 地址，未跟随";
    }
    return {};
}

}  // namespace

std::string file_error_text(int error_number)
{
    const std::string system_text = std::system_category().message(error_number);
    if (error_number == ENOSPC || error_number == EDQUOT)
        return "磁盘已满（" + system_text + "）";
    return "无法写入音频文件（" + system_text + "）";
}

std::string describe_answer(const HttpResponse& response)
{
    // An error answer says more by its status than by the size of its body.
    const bool long_error_answer =
        response.stopped == HttpStop::too_large && response.status && *response.status != 200;
    if (response.stopped != HttpStop::none && !long_error_answer)
        return describe_stop(response.stopped);
    if (response.file_errno != 0)
        return file_error_text(response.file_errno);
    if (!response.rejected.empty())
        return response.rejected;
    if (!response.status)
        return "服务无响应（" + response.error + "）";
    if (!response.error.empty())
        return "传输中断（" + response.error + "）";
    if (*response.status == 200)
        return {};
    if (*response.status >= 300 && *response.status <= 399)
        return "服务要求转到别的地址（状态码 " + std::to_string(*response.status) + "），未跟随";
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

}  // namespace synthesis
