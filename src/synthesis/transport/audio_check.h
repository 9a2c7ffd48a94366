// Whether a download is audio of the asked format, looked at before it is kept under its name.
#pragma once

#include <string>

#include "http_client.h"

namespace synthesis {

// Empty when `body` may be audio in `format` ("mp3", "wav" or "pcm"), else why it is not: an
// answer other than 200, an empty body, a text or JSON answer, or bytes that do not begin as
// the format does (RIFF/WAVE; an ID3v2 tag or an MPEG audio frame; pcm of even length).
std::string audio_problem(const std::string& format, const ReceivedBody& body);

}  // namespace synthesis
