// How patiently a composition sends its requests again: the part of the retries that the
// client's configuration holds.
#pragma once

#include <chrono>

namespace synthesis {

struct RetryPolicy {
    int retries = 3;                             // sent again at most this many times
    std::chrono::milliseconds first_wait{1000};  // before the first retry; doubled before each further one
    double jitter = 0.2;                         // each wait longer by up to this share, at random
};

}  // namespace synthesis
