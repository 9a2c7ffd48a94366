#include "floors.h"

#include <algorithm>
#include <cmath>

namespace bench {

Seconds answer_time(std::size_t bytes, const ServiceShape& shape)
{
    const double body = shape.body_bytes_per_second > 0 ? static_cast<double>(bytes) / shape.body_bytes_per_second : 0;
    return shape.round_trip + shape.first_byte_latency + Seconds(body);
}

namespace {

Seconds handshakes(const ServiceShape& shape)
{
    return 2 * shape.round_trip;
}

// A request of the design: a connection of its own, then the whole answer.
Seconds fresh_request(std::size_t bytes, const ServiceShape& shape)
{
    return handshakes(shape) + answer_time(bytes, shape);
}

// The status check ends once the answer's headers are known.
Seconds status_check(const ServiceShape& shape)
{
    return fresh_request(0, shape);
}

// Both probes: the probe page answers after the round trip alone, the token probe is a synthesis.
Seconds probes(std::size_t token_probe_bytes, const ServiceShape& shape)
{
    return handshakes(shape) + shape.round_trip + fresh_request(token_probe_bytes, shape);
}

// One fetch of the design: the status check, then the download.
Seconds fetch(std::size_t audio_bytes, const ServiceShape& shape)
{
    return status_check(shape) + fresh_request(audio_bytes, shape);
}

// Chunks handed in order to whichever of two connections is free first.
Seconds two_at_a_time(const std::vector<std::size_t>& chunk_audio_bytes, const ServiceShape& shape)
{
    Seconds free[2] = {handshakes(shape), handshakes(shape)};
    for (const std::size_t bytes : chunk_audio_bytes) {
        Seconds& earliest = free[0] <= free[1] ? free[0] : free[1];
        earliest += answer_time(bytes, shape);
    }
    return std::max(free[0], free[1]);
}

Seconds worker_time(std::vector<std::size_t>::const_iterator first, std::vector<std::size_t>::const_iterator last,
                    const ServiceShape& shape)
{
    Seconds total{0};
    for (auto chunk = first; chunk != last; ++chunk)
        total += shape.chunk_wait + fetch(*chunk, shape);
    return total;
}

}  // namespace

Floors short_text_floors(std::size_t audio_bytes, std::size_t token_probe_bytes, const ServiceShape& shape)
{
    return {fresh_request(audio_bytes, shape), probes(token_probe_bytes, shape) + fetch(audio_bytes, shape)};
}

Floors chunk_floors(const std::vector<std::size_t>& chunk_audio_bytes, std::size_t token_probe_bytes,
                    const ServiceShape& shape)
{
    const auto half = chunk_audio_bytes.begin() + static_cast<std::ptrdiff_t>(chunk_audio_bytes.size() / 2);
    const Seconds slower_worker = std::max(worker_time(chunk_audio_bytes.begin(), half, shape),
                                           worker_time(half, chunk_audio_bytes.end(), shape));
    return {two_at_a_time(chunk_audio_bytes, shape), probes(token_probe_bytes, shape) + slower_worker};
}

Floors long_text_floors(std::size_t audio_bytes, std::size_t token_probe_bytes, const ServiceShape& shape)
{
    // Times from the submission's arrival, where the task's age starts; the submission itself
    // arrives once its connection is made. An answer with a small body takes `small`.
    const Seconds small = answer_time(0, shape);
    // Poll k, each on a new connection, arrives at small + handshakes + k * round; the first that
    // arrives once the task is done finds it.
    const Seconds first_poll = small + handshakes(shape);
    const Seconds round = first_poll + shape.poll_interval;
    const double late_polls = std::ceil(std::max(0.0, (shape.long_task_duration - first_poll) / round));
    const Seconds found = first_poll + late_polls * round + small;
    // The service would take a poll the moment the task is done, on a connection already open.
    const Seconds found_at_once = std::max(shape.long_task_duration, small) + small;
    return {handshakes(shape) + found_at_once + answer_time(audio_bytes, shape),
            probes(token_probe_bytes, shape) + handshakes(shape) + found + fetch(audio_bytes, shape)};
}

}  // namespace bench
