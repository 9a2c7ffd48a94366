#include "pacing.h"

#include <algorithm>
#include <string>
#include <utility>

#include "in_flight.h"

namespace standin {
namespace {

constexpr std::size_t trickle_bytes_per_second = 2;
constexpr std::size_t huge_length = std::size_t{1} << 30;
constexpr std::size_t endless_block_size = 16 * 1024;

// What a fault that cuts the answer announces and sends of a body of `size` bytes.
struct Cut {
    std::size_t announced;
    std::size_t sent;
};

Cut cut_of(FaultKind kind, std::size_t size)
{
    if (kind == FaultKind::drop)
        return {size, size / 2};
    if (kind == FaultKind::cut_body)
        return {size + std::max<std::size_t>(size, 1024), size};
    return {huge_length, size};
}

void set_status_and_location(const Answer& answer, httplib::Response& res)
{
    res.status = answer.status;
    if (!answer.location.empty())
        res.set_header("Location", answer.location);
}

}  // namespace

bool is_transport_fault(FaultKind kind)
{
    switch (kind) {
    case FaultKind::delay:
    case FaultKind::stall:
    case FaultKind::reset:
    case FaultKind::drop:
    case FaultKind::cut_body:
    case FaultKind::huge_length:
    case FaultKind::trickle:
    case FaultKind::endless_body:
        return true;
    default:
        return false;
    }
}

void Pacer::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

bool Pacer::is_stopping() const
{
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool Pacer::pause(std::chrono::milliseconds duration)
{
    return pause_until(std::chrono::steady_clock::now() + duration);
}

bool Pacer::pause_until(std::chrono::steady_clock::time_point until)
{
    std::unique_lock lock(mutex_);
    return !wake_.wait_until(lock, until, [this] { return stopping_; });
}

// Like pause, but over as soon as the client has closed its end, as a real server notices
// when it writes: a request the client gave up then no longer counts as in flight.
void Pacer::pause_while_connected(const httplib::Request& req, std::chrono::milliseconds duration)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until && !client_gone(req))
        if (!pause_until(std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))))
            return;
}

// Waits until `due` on the connection `fd` of a client that is reading an answer; false when
// the service stops or the client hangs up first. The hang-up is noticed at once, not only at
// the next slice that fails to go out: a server far away has noticed it before the client's
// next connection is made.
bool Pacer::client_listens_until(std::chrono::steady_clock::time_point due, int fd)
{
    if (fd < 0)
        return pause_until(due);
    constexpr std::chrono::milliseconds longest_look{5};  // how late a stop is noticed
    for (;;) {
        if (is_stopping())
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        if (client_gone(fd, std::clamp(left, std::chrono::milliseconds(0), longest_look)))
            return false;
        if (left <= longest_look)
            return true;
    }
}

// Holds the answer back until its first byte is due, then sends it at the body rate.
void Pacer::send_shaped(Answer answer, Exchange& exchange)
{
    if (std::chrono::steady_clock::now() < exchange.first_byte && !pause_until(exchange.first_byte))
        return close_connection(exchange.req);
    if (body_rate_ == 0)
        return send(std::move(answer), exchange.place, exchange.res);
    send_paced(std::move(answer), body_rate_, exchange);
}

void Pacer::send_through_fault(const Fault& fault, const std::function<Answer()>& normal, Exchange& exchange)
{
    switch (fault.kind) {
    case FaultKind::delay:
        pause_while_connected(exchange.req, fault.duration);
        if (client_gone(exchange.req))
            return close_connection(exchange.req);
        return send_shaped(normal(), exchange);
    case FaultKind::stall:
        pause_while_connected(exchange.req, fault.duration);
        return close_connection(exchange.req);
    case FaultKind::reset:
        return reset_connection(exchange.req);
    case FaultKind::drop:
    case FaultKind::cut_body:
    case FaultKind::huge_length:
        return send_cut(fault.kind, normal(), exchange.place, exchange.res);
    case FaultKind::trickle:
        return send_paced(normal(), trickle_bytes_per_second, exchange);
    case FaultKind::endless_body:
        return send_endless(normal(), exchange.res);
    default:
        return;  // not a fault of the transport
    }
}

// Moves the body in: audio answers run to megabytes.
void Pacer::send(Answer answer, RecordPlace place, httplib::Response& res)
{
    set_status_and_location(answer, res);
    if (!answer.content_type.empty())
        res.set_header("Content-Type", answer.content_type);
    log_.count_body_bytes(place, answer.body.size());
    res.body = std::move(answer.body);
}

// The body at `rate` bytes a second.
void Pacer::send_paced(Answer answer, std::size_t rate, Exchange& exchange)
{
    set_status_and_location(answer, exchange.res);
    const std::size_t size = answer.body.size();
    exchange.res.set_content_provider(
        size, answer.content_type,
        paced_body(std::move(answer.body), rate, exchange.slot, exchange.place, connection_of(exchange.req)));
}

// The body's first bytes over and over, until the client gives up.
void Pacer::send_endless(const Answer& answer, httplib::Response& res)
{
    set_status_and_location(answer, res);
    std::string block = answer.body.substr(0, endless_block_size);
    block.resize(endless_block_size, 'x');
    res.set_chunked_content_provider(answer.content_type,
                                     [this, block = std::move(block)](std::size_t, httplib::DataSink& sink) {
                                         return !is_stopping() && sink.write(block.data(), block.size());
                                     });
}

// Sends the body in slices of a hundredth of a second each, every slice once its last
// byte is due, so that the last byte leaves size / rate after the first.
httplib::ContentProvider Pacer::paced_body(std::string body, std::size_t rate, std::shared_ptr<InFlightSlot> slot,
                                           RecordPlace place, int fd)
{
    const std::size_t slice = std::max<std::size_t>(1, rate / 100);
    return [this, rate, slice, place, fd, start = std::chrono::steady_clock::now(), slot = std::move(slot),
            body = std::make_shared<const std::string>(std::move(body))](std::size_t offset, std::size_t,
                                                                         httplib::DataSink& sink) {
        const std::size_t length = std::min(slice, body->size() - offset);
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(offset + length) / rate));
        if (!client_listens_until(due, fd))
            return false;
        // Counted before it goes out, so that a client that has read the whole body finds it counted.
        log_.count_body_bytes(place, length);
        return sink.write(body->data() + offset, length);
    };
}

// Announces more bytes than it sends of the body, then gives up on the connection: a provider
// that returns false makes httplib close it.
void Pacer::send_cut(FaultKind kind, Answer answer, RecordPlace place, httplib::Response& res)
{
    const Cut cut = cut_of(kind, answer.body.size());
    set_status_and_location(answer, res);
    answer.body.resize(cut.sent);
    log_.count_body_bytes(place, answer.body.size());
    res.set_content_provider(cut.announced, answer.content_type,
                             [body = std::move(answer.body)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset < body.size())
                                     sink.write(body.data() + offset, body.size() - offset);
                                 return false;
                             });
}

}  // namespace standin
