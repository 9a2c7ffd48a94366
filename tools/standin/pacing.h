// How answers travel: held back until their first byte is due, sent no faster than the body
// rate, or bent on the way by a fault of the transport (late, stalled, reset, cut, trickled,
// endless). Every wait ends at once when the service stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "service_common.h"

namespace standin {

class InFlightSlot;

// One request on its way to its answer.
struct Exchange {
    const httplib::Request& req;
    httplib::Response& res;
    RecordPlace place;                                 // its record, where the body's bytes are counted
    std::shared_ptr<InFlightSlot> slot;                // shared with a body still being sent after the handler returned
    std::chrono::steady_clock::time_point first_byte;  // when the answer may start
};

// Whether the fault is in how the normal answer travels rather than in what it says.
bool is_transport_fault(FaultKind kind);

class Pacer {
public:
    Pacer(RequestLog& log, std::size_t body_bytes_per_second) : log_(log), body_rate_(body_bytes_per_second) {}

    // Cuts every wait short, now and later.
    void stop();
    // False when the service stops first.
    bool pause(std::chrono::milliseconds duration);

    void send_shaped(Answer answer, Exchange& exchange);
    // `fault` is a transport fault; `normal` makes the answer it bends.
    void send_through_fault(const Fault& fault, const std::function<Answer()>& normal, Exchange& exchange);

private:
    bool pause_until(std::chrono::steady_clock::time_point until);
    void pause_while_connected(const httplib::Request& req, std::chrono::milliseconds duration);
    bool client_listens_until(std::chrono::steady_clock::time_point due, int fd);
    bool is_stopping() const;

    void send(Answer answer, RecordPlace place, httplib::Response& res);
    void send_paced(Answer answer, std::size_t rate, Exchange& exchange);
    void send_endless(const Answer& answer, httplib::Response& res);
    void send_cut(FaultKind kind, Answer answer, RecordPlace place, httplib::Response& res);
    httplib::ContentProvider paced_body(std::string body, std::size_t rate, std::shared_ptr<InFlightSlot> slot,
                                        RecordPlace place, int fd);

    RequestLog& log_;
    const std::size_t body_rate_;  // 0: no limit
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

}  // namespace standin
