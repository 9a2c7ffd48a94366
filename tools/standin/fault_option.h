// The faults that the stand-in's command line programs: --fault STEP:KIND:N.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stand_in_service.h"

namespace standin {

struct StepFault {
    Step step;
    Fault fault;
};

// The steps by the names the command line gives them, in the order a composition meets them.
const std::vector<std::pair<std::string_view, Step>>& step_names();

// The kinds --fault offers, each with what it does.
const std::vector<std::pair<std::string_view, std::string_view>>& fault_option_kinds();

// "synthesis_download:503:2": the first 2 synthesis downloads answered 503; N 0 for every one.
// Nothing when the text is not of that form or names an unknown step or kind.
std::optional<StepFault> parse_fault_option(std::string_view text);

}  // namespace standin
