// GET /stream/v1/tts: short-text synthesis, answered with the audio itself.
#pragma once

#include <set>
#include <string>

#include "service_common.h"

namespace standin {

class TokenService;

class ShortText {
public:
    ShortText(const Options& options, const TokenService& tokens);

    // `over_limit`: the request came while its appkey had the most synthesis requests in flight.
    Answer answer(const httplib::Request& req, bool over_limit) const;

    // The interface's error body: {task_id, result, status, message}.
    static Answer error(int status, int code, const std::string& message);

private:
    const std::set<std::string> appkeys_;
    const TokenService& tokens_;
};

}  // namespace standin
