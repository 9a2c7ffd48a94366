// The synthesis requests of each appkey being answered at one moment: the service's concurrency
// limit, and the most there were for the tests to read.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "service_common.h"

namespace standin {

class InFlightSlot;

class InFlightCounter {
public:
    explicit InFlightCounter(int limit_per_appkey) : limit_(limit_per_appkey) {}

    // Requests that come from now on meet the new limit; those in flight keep their answers.
    void set_limit(int limit_per_appkey);

    // The request's count for `appkey`, from now until the slot is gone; only synthesis requests count.
    std::shared_ptr<InFlightSlot> enter(Step step, std::string appkey, const httplib::Request& req);

    // The most of one appkey at once since the start or the last clear.
    int peak() const;
    void clear_peak();

private:
    friend class InFlightSlot;

    // Counts the slot; true when that puts its appkey over the limit.
    bool admit(const InFlightSlot& slot);
    void release(const InFlightSlot& slot);
    // Both with `mutex_` held.
    void end_slots_of_clients_gone(const std::string& appkey);
    int count(const std::string& appkey) const;

    mutable std::mutex mutex_;
    int limit_;
    std::set<const InFlightSlot*> in_flight_;
    std::map<std::string, int> peak_;
};

// Counts one synthesis request of an appkey for as long as it is being answered and its
// client listens. Each arrival first ends the count of the appkey's requests whose clients
// have hung up, as a real server has noticed by then: the thread still sending such a body
// may not have run since, and the client's next request must not meet it.
class InFlightSlot {
public:
    InFlightSlot(InFlightCounter& counter, Step step, std::string appkey, int connection);
    ~InFlightSlot();
    InFlightSlot(const InFlightSlot&) = delete;
    InFlightSlot& operator=(const InFlightSlot&) = delete;

    // The request came while its appkey had the most in flight that the service allows.
    bool over_limit() const { return over_limit_; }
    const std::string& appkey() const { return appkey_; }
    // The connection is closed only after the slot is gone, so it is still this request's.
    bool client_gone() const { return connection_ >= 0 && standin::client_gone(connection_); }

private:
    InFlightCounter& counter_;
    bool counted_;
    std::string appkey_;
    int connection_;
    bool over_limit_ = false;
};

}  // namespace standin
