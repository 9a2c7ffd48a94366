// The records of a long-text synthesis request and the one text form its body is sent in.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace synthesis {

struct TtsHeader {
    TtsHeader(std::string appkey, std::string token);
    nlohmann::ordered_json tojson() const;

    std::string appkey;
    std::string token;
};

struct TtsContext {
    explicit TtsContext(std::string device_id);
    nlohmann::ordered_json tojson() const;

    std::string device_id;
};

struct TtsRequest {
    TtsRequest(std::string voice, int sample_rate, std::string format, bool enable_subtitle, std::string text);
    nlohmann::ordered_json tojson() const;

    std::string voice;
    int sample_rate;
    std::string format;
    bool enable_subtitle;
    std::string text;
};

struct TtsPayload {
    TtsPayload(bool enable_notify, std::string notify_url, TtsRequest tts_request);
    nlohmann::ordered_json tojson() const;

    bool enable_notify;
    std::string notify_url;
    TtsRequest tts_request;
};

struct TtsBody {
    TtsBody(TtsHeader tts_header, TtsContext tts_context, TtsPayload tts_payload);
    nlohmann::ordered_json tojson() const;

    TtsHeader tts_header;
    TtsContext tts_context;
    TtsPayload tts_payload;
};

// Compact, one-line, pure-ASCII JSON: ", " between members and elements, ": " after keys,
// nothing inside the brackets' edges. In strings, U+0020-007E stand for themselves but for
// \" and \\; \b \f \n \r \t; every other character as \uXXXX in lowercase hex, a surrogate
// pair above U+FFFF; "/" is not escaped. Strings are read as UTF-8; each byte that is not part
// of a well-formed sequence is written as \ufffd. Numbers that are not integers, and binary
// values, which a request never holds, are written as nlohmann's own dump writes them.
std::string ascii_json_text(const nlohmann::ordered_json& value);

}  // namespace synthesis
