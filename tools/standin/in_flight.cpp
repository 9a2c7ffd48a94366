#include "in_flight.h"

#include <algorithm>
#include <utility>

namespace standin {
namespace {

bool is_synthesis(Step step)
{
    return step == Step::synthesis_check || step == Step::synthesis_download;
}

}  // namespace

std::shared_ptr<InFlightSlot> InFlightCounter::enter(Step step, std::string appkey, const httplib::Request& req)
{
    return std::make_shared<InFlightSlot>(*this, step, std::move(appkey), connection_of(req));
}

void InFlightCounter::set_limit(int limit_per_appkey)
{
    std::lock_guard lock(mutex_);
    limit_ = limit_per_appkey;
}

int InFlightCounter::peak() const
{
    std::lock_guard lock(mutex_);
    int highest = 0;
    for (const auto& [appkey, count] : peak_)
        highest = std::max(highest, count);
    return highest;
}

void InFlightCounter::clear_peak()
{
    std::lock_guard lock(mutex_);
    peak_.clear();
}

bool InFlightCounter::admit(const InFlightSlot& slot)
{
    std::lock_guard lock(mutex_);
    end_slots_of_clients_gone(slot.appkey());
    in_flight_.insert(&slot);
    const int now = count(slot.appkey());
    peak_[slot.appkey()] = std::max(peak_[slot.appkey()], now);
    return now > limit_;
}

void InFlightCounter::release(const InFlightSlot& slot)
{
    std::lock_guard lock(mutex_);
    in_flight_.erase(&slot);
}

void InFlightCounter::end_slots_of_clients_gone(const std::string& appkey)
{
    std::erase_if(in_flight_,
                  [&appkey](const InFlightSlot* slot) { return slot->appkey() == appkey && slot->client_gone(); });
}

int InFlightCounter::count(const std::string& appkey) const
{
    return static_cast<int>(std::count_if(in_flight_.begin(), in_flight_.end(),
                                          [&appkey](const InFlightSlot* slot) { return slot->appkey() == appkey; }));
}

InFlightSlot::InFlightSlot(InFlightCounter& counter, Step step, std::string appkey, int connection)
    : counter_(counter), counted_(is_synthesis(step)), appkey_(std::move(appkey)), connection_(connection)
{
    over_limit_ = counted_ && counter_.admit(*this);
}

InFlightSlot::~InFlightSlot()
{
    if (counted_)
        counter_.release(*this);
}

}  // namespace standin
