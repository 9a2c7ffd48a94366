// The faults a test programs into the service, and the answers they give: faults are matched
// by step and consumed in the order they were added.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service_common.h"

namespace standin {

class LongTextTasks;

class FaultPlan {
public:
    explicit FaultPlan(LongTextTasks& tasks) : tasks_(tasks) {}

    void add(Step step, Fault fault);
    void clear();
    // The step's next fault, counted as met.
    std::optional<Fault> take(Step step);

    // Where redirect_elsewhere points.
    void set_other_origin(std::string origin);

    // The answer in place of the normal one, in the form of the step's interface, for a fault
    // that neither travels the transport nor bends the normal answer.
    Answer replacing_answer(const Fault& fault, const httplib::Request& req, Step step,
                            const std::string& base_url) const;

private:
    struct ProgrammedFault {
        Step step;
        Fault fault;
    };

    std::string other_origin() const;

    LongTextTasks& tasks_;
    mutable std::mutex mutex_;
    std::vector<ProgrammedFault> faults_;
    std::string other_origin_ = "http://127.0.0.1:1";
};

// Whether the fault keeps the normal answer but bends its status, body or headers.
bool bends_normal_answer(FaultKind kind);
// The normal answer so bent, still sent as one whole answer.
Answer bent_answer(const Fault& fault, Answer normal, httplib::Response& res);

}  // namespace standin
