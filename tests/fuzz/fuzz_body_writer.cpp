// The body text must be pure ASCII and, read back as JSON, equal the records it was made from.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tts_records.h"

namespace {

bool valid_utf8(const std::string& text)
{
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Three fields taken from the input: the text, the appkey and the device id.
    const std::size_t third = input.size() / 3;
    const std::string text = input.substr(0, third);
    const std::string appkey = input.substr(third, third);
    const std::string device = input.substr(2 * third);

    const synthesis::TtsBody body(synthesis::TtsHeader(appkey, "token"), synthesis::TtsContext(device),
                                  synthesis::TtsPayload(false, "http://localhost/notify",
                                                        synthesis::TtsRequest("Aiyuan", 16000, "mp3", false, text)));
    const std::string written = synthesis::ascii_json_text(body.tojson());
    for (const char c : written)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\n')
            __builtin_trap();
    if (!valid_utf8(text) || !valid_utf8(appkey) || !valid_utf8(device))
        return 0;  // malformed bytes are replaced, so they cannot read back equal
    if (nlohmann::ordered_json::parse(written) != body.tojson())
        __builtin_trap();
    return 0;
}
