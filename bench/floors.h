// The two lower bounds a composition's wall time is set against.
//
// service floor: what the service itself allows: at most two syntheses at a time over two
//   connections made once, each chunk asked for once, no waits, no probes; for a long text, the
//   submission, the task's own time, one poll that finds it done, and one download.
// design floor: what the client's design needs with no time lost anywhere: both probes, then for
//   each worker the sum over its chunks of the wait before the request, a status check that ends
//   at the answer's headers, and the download; for a long text, the submission, the polls every
//   poll_interval until the task is done, the status check and the download of its audio. Every
//   request of the design has a connection of its own.
//
// An answer's headers come a round trip and first_byte_latency after its request, its body at
// body_bytes_per_second after them; the probe page's come after the round trip alone. A new
// connection costs two round trips (TCP's handshake and TLS's). The time the service needs to
// make an answer is taken to fit in the latency.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace bench {

using Seconds = std::chrono::duration<double>;

struct ServiceShape {
    Seconds first_byte_latency{0.3};
    double body_bytes_per_second = 4e6;  // 0: no limit
    Seconds round_trip{0};
    Seconds long_task_duration{10};
    Seconds chunk_wait{0.5};
    Seconds poll_interval{3};
};

struct Floors {
    Seconds service{0};
    Seconds design{0};
};

// Time from a request on an open connection to the last byte of an answer whose body has `bytes` bytes.
Seconds answer_time(std::size_t bytes, const ServiceShape& shape);

// `token_probe_bytes`: the body of the token probe's answer.
Floors short_text_floors(std::size_t audio_bytes, std::size_t token_probe_bytes, const ServiceShape& shape);
// `chunk_audio_bytes`: the audio of each chunk, in text order; the first half goes to the first worker.
Floors chunk_floors(const std::vector<std::size_t>& chunk_audio_bytes, std::size_t token_probe_bytes,
                    const ServiceShape& shape);
Floors long_text_floors(std::size_t audio_bytes, std::size_t token_probe_bytes, const ServiceShape& shape);

}  // namespace bench
