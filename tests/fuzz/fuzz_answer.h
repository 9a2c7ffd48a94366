// A service's answer made of fuzz input: the first two bytes give the status, the rest the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "http_client.h"

inline std::optional<synthesis::HttpResponse> answer_from(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return std::nullopt;
    synthesis::HttpResponse answer;
    answer.status = 100 + (data[0] << 8 | data[1]) % 500;
    answer.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
    return answer;
}
