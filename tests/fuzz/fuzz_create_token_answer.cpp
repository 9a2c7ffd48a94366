// Whatever CreateToken answers, reading it never crashes, and it gives either a token with an id
// or a reason, never both and never neither.
#include <cstddef>
#include <cstdint>
#include <string>

#include "create_token_answer.h"
#include "fuzz_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<synthesis::HttpResponse> made = answer_from(data, size);
    if (!made)
        return 0;
    const synthesis::HttpResponse& answer = *made;

    const synthesis::TokenAnswer read = synthesis::read_create_token_answer(answer);
    if (read.token.has_value() == !read.failure.empty())
        __builtin_trap();
    if (read.token && (read.token->id.empty() || *answer.status != 200))
        __builtin_trap();
    return 0;
}
