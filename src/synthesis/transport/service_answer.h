// Turning what the speech service answered into words for the user.
#pragma once

#include <string>

#include "http_client.h"

namespace synthesis {

// What the service's JSON error body says: its own status (such as 40000001) and message.
struct ServiceError {
    long long code = 0;  // 0 when the body carries none
    std::string message;
    std::string text() const;  // "<code> <message>", either left out when missing
};
ServiceError service_error(const std::string& body);

// Why a request did not give what was asked for: the transport failure, or the status with the
// service's own code and message when its body carries them. Empty for a complete 200 answer.
std::string describe_answer(const HttpResponse& response);

// "磁盘已满" for a full disk or quota, else that the audio file cannot be written; with the
// system's text for `error_number`.
std::string file_error_text(int error_number);

// Writes `line` and a line break to standard output in one piece, so threads never mix lines.
void print_line(const std::string& line);

}  // namespace synthesis
