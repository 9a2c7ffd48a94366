// /stream/v1/tts: short-text synthesis, asked by GET with a query or by POST with a JSON body, and
// answered with the audio itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <set>
#include <string>

#include <tl/expected.hpp>

#include "service_common.h"

namespace standin {

class TokenService;

// A short-text request as the service reads it: its parameters from the query of a GET or the
// JSON body of a POST, and its token, which the X-NLS-Token header carries in place of one.
struct ShortTextRequest {
    std::map<std::string, std::string> parameters;  // a JSON number as its decimal text
    std::string token;
    std::string unreadable;  // why a POST's body could not be read; empty when it could

    bool has(const std::string& name) const { return parameters.count(name) > 0; }
    std::string value(const std::string& name) const;  // empty when missing
};

ShortTextRequest short_text_request(const httplib::Request& req);

class ShortText {
public:
    ShortText(const Options& options, const TokenService& tokens, const PreparedSpeech& prepared);

    // `over_limit`: the request came while its appkey had the most synthesis requests in flight.
    SynthesisAnswer answer(const ShortTextRequest& request, bool over_limit) const;

    // The speech of a request whose token and appkey passed, its text read as SSML when it is
    // and cut after `limit` characters (0: none); or the service's refusal of its parameters.
    static tl::expected<PlannedSpeech, Refusal> speech_for(const ShortTextRequest& request, std::size_t limit);

    // As Options::short_text_limit, for the requests that come from now on.
    void set_limit(std::size_t limit) { limit_ = limit; }
    std::size_t limit() const { return limit_; }

    // The interface's error body: {task_id, result, status, message}.
    static Answer error(int status, int code, const std::string& message);

private:
    const std::set<std::string> appkeys_;
    const TokenService& tokens_;
    const PreparedSpeech& prepared_;
    std::atomic<std::size_t> limit_;
};

}  // namespace standin
