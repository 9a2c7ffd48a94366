// The calls the service bills, per appkey: every short-text request that reached synthesis (the
// token probe's too) and every long-text task it took. Each is written to the request's record
// and to the service's log, and so is what a short-text request lost past the 300 characters,
// and the other notes of what the service made of a synthesis request.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "service_common.h"

namespace standin {

class Billing {
public:
    Billing(RequestLog& requests, ServiceLog& log) : requests_(requests), log_(log) {}

    // Writes the notes, bills the call the request came to, if any, and gives back its answer.
    Answer settle(SynthesisAnswer synthesis, RecordPlace place);

    int calls(const std::string& appkey) const;
    void clear();

private:
    RequestLog& requests_;
    ServiceLog& log_;
    mutable std::mutex mutex_;
    std::map<std::string, int> calls_;
};

}  // namespace standin
