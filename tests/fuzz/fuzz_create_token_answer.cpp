// Whatever CreateToken answers, reading it never crashes, and it gives either a token with an id
// or a reason, never both and never neither.
#include <cstddef>
#include <cstdint>
#include <string>

#include "create_token_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    synthesis::HttpResponse answer;
    answer.status = 100 + (data[0] << 8 | data[1]) % 500;
    answer.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);

    const synthesis::TokenAnswer read = synthesis::read_create_token_answer(answer);
    if (read.token.has_value() == !read.failure.empty())
        __builtin_trap();
    if (read.token && (read.token->id.empty() || *answer.status != 200))
        __builtin_trap();
    return 0;
}
