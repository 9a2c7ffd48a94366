#include "fault_option.h"

#include <algorithm>
#include <charconv>

namespace standin {
namespace {

constexpr int transient_status = 503;

std::optional<Fault> fault_of_kind(std::string_view kind)
{
    if (kind == "reset")
        return Fault{FaultKind::reset};
    if (kind == "503")
        return Fault{FaultKind::status, transient_status};
    if (kind == "40000005")
        return Fault{FaultKind::too_many_requests, 400};
    if (kind == "40000001")
        return Fault{FaultKind::token_expired, 400};
    return std::nullopt;
}

std::optional<int> attempts_of(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

}  // namespace

const std::vector<std::pair<std::string_view, Step>>& step_names()
{
    static const std::vector<std::pair<std::string_view, Step>> names = {
        {"probe", Step::probe},
        {"create_token", Step::create_token},
        {"token_probe", Step::token_probe},
        {"synthesis_check", Step::synthesis_check},
        {"synthesis_download", Step::synthesis_download},
        {"long_submit", Step::long_submit},
        {"long_poll", Step::long_poll},
        {"audio_check", Step::audio_check},
        {"audio_download", Step::audio_download},
    };
    return names;
}

const std::vector<std::pair<std::string_view, std::string_view>>& fault_option_kinds()
{
    static const std::vector<std::pair<std::string_view, std::string_view>> kinds = {
        {"reset", "the connection is reset before any answer"},
        {"503", "answered 503 with the service's error body"},
        {"40000005", "answered 400 with the service's status 40000005 (too many requests)"},
        {"40000001", "answered 400 with the service's status 40000001 (the token expired)"},
    };
    return kinds;
}

std::optional<StepFault> parse_fault_option(std::string_view text)
{
    const auto first = text.find(':');
    const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const auto& names = step_names();
    const auto step = std::find_if(names.begin(), names.end(),
                                   [name = text.substr(0, first)](const auto& entry) { return entry.first == name; });
    auto fault = fault_of_kind(text.substr(first + 1, second - first - 1));
    const auto attempts = attempts_of(text.substr(second + 1));
    if (step == names.end() || !fault || !attempts)
        return std::nullopt;
    fault->times = *attempts == 0 ? -1 : *attempts;
    return StepFault{step->second, *fault};
}

}  // namespace standin
