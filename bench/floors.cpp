#include "floors.h"

#include <algorithm>
#include <cmath>

namespace bench {

Seconds answer_time(std::size_t bytes, const ServiceShape& shape)
{
    const double body = shape.body_bytes_per_second > 0 ? static_cast<double>(bytes) / shape.body_bytes_per_second : 0;
    return shape.first_byte_latency + Seconds(body);
}

namespace {

// Both probes: the probe page answers at once, the token probe is a synthesis.
Seconds probes(std::size_t token_probe_bytes, const ServiceShape& shape)
{
    return answer_time(token_probe_bytes, shape);
}

// Chunks handed in order to whichever of two syntheses is free first.
Seconds two_at_a_time(const std::vector<std::size_t>& chunk_audio_bytes, const ServiceShape& shape)
{
    Seconds free[2] = {Seconds(0), Seconds(0)};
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
        total += shape.chunk_wait + 2 * answer_time(*chunk, shape);
    return total;
}

}  // namespace

Floors short_text_floors(std::size_t audio_bytes, std::size_t token_probe_bytes, const ServiceShape& shape)
{
    const Seconds synthesis = answer_time(audio_bytes, shape);
    return {synthesis, probes(token_probe_bytes, shape) + 2 * synthesis};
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
    const Seconds latency = shape.first_byte_latency;
    // Times from the submission's arrival, where the task's age starts. Poll k arrives at
    // latency + k * (latency + poll_interval); the first that arrives once the task is done finds it.
    const Seconds round = latency + shape.poll_interval;
    const double late_polls = std::ceil(std::max(0.0, (shape.long_task_duration - latency) / round));
    const Seconds found = latency + late_polls * round + latency;
    const Seconds download = answer_time(audio_bytes, shape);
    const Seconds found_at_once = std::max(shape.long_task_duration, latency) + latency;
    return {found_at_once + download, probes(token_probe_bytes, shape) + found + 2 * download};
}

}  // namespace bench
