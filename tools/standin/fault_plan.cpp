#include "fault_plan.h"

#include <algorithm>
#include <utility>

#include "long_text.h"
#include "short_text.h"
#include "token_service.h"

namespace standin {
namespace {

constexpr std::size_t huge_body_size = 10u << 20;

bool is_long_text(Step step)
{
    return step == Step::long_submit || step == Step::long_poll;
}

std::string error_message_for_status(int status)
{
    return status >= 500 ? "Gateway:SERVER_ERROR:Internal server error!" : "Gateway:CLIENT_ERROR:Request refused!";
}

// An error answer in the form of the step's interface.
Answer coded_error(Step step, int status, int code, const std::string& message)
{
    if (is_long_text(step))
        return LongTextTasks::error(status, code, message);
    return ShortText::error(status, code, message);
}

Answer status_answer(Step step, int status, const std::string& message)
{
    const std::string said = message.empty() ? error_message_for_status(status) : message;
    if (step == Step::create_token)
        return TokenService::error(status, "ServiceUnavailable", said);
    return coded_error(step, status, status * 100000, said);
}

}  // namespace

void FaultPlan::add(Step step, Fault fault)
{
    std::lock_guard lock(mutex_);
    faults_.push_back({step, std::move(fault)});
}

void FaultPlan::clear()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::optional<Fault> FaultPlan::take(Step step)
{
    std::lock_guard lock(mutex_);
    auto found = std::find_if(faults_.begin(), faults_.end(), [step](const auto& f) { return f.step == step; });
    if (found == faults_.end())
        return std::nullopt;
    Fault fault = found->fault;
    if (found->fault.times > 0 && --found->fault.times == 0)
        faults_.erase(found);
    return fault;
}

void FaultPlan::set_other_origin(std::string origin)
{
    std::lock_guard lock(mutex_);
    other_origin_ = std::move(origin);
}

std::string FaultPlan::other_origin() const
{
    std::lock_guard lock(mutex_);
    return other_origin_;
}

Answer FaultPlan::replacing_answer(const Fault& fault, const httplib::Request& req, Step step,
                                   const std::string& base_url) const
{
    switch (fault.kind) {
    case FaultKind::status:
        return status_answer(step, fault.status, fault.message);
    case FaultKind::too_many_requests:
        return coded_error(step, fault.status, too_many_requests_code, "Gateway:TOO_MANY_REQUESTS:Too many requests!");
    case FaultKind::token_expired:
        return coded_error(step, fault.status, token_expired_code, "Gateway:ACCESS_DENIED:The token has expired!");
    case FaultKind::empty_body:
        return {fault.status, "text/plain", "", {}};
    case FaultKind::huge_body:
        return {fault.status, "text/plain", std::string(huge_body_size, 'x'), {}};
    case FaultKind::not_json:
        return {200, "text/html", "<html>oops", {}};
    case FaultKind::redirect_loop:
        return redirect(base_url + req.target);
    case FaultKind::redirect_to_ftp:
        return redirect("ftp://127.0.0.1" + req.path);
    case FaultKind::missing_members:
        return {200, "application/json", "{}", {}};
    case FaultKind::bad_audio_address:
        return LongTextTasks::finished(req.get_param_value("task_id"), "ftp://127.0.0.1/x.mp3");
    case FaultKind::sentences_missing:
    case FaultKind::sentences_decreasing:
    case FaultKind::sentences_past_end:
        return tasks_.poll_answer(req, base_url, fault.kind);
    case FaultKind::task_failed:
        return LongTextTasks::failed(req.get_param_value("task_id"), fault.status);
    case FaultKind::redirect_elsewhere:
        return {fault.status, "text/html", {}, other_origin() + req.path};
    case FaultKind::no_content:
        return {204, {}, {}, {}};
    default:
        return not_found();  // the other faults never come here
    }
}

bool bends_normal_answer(FaultKind kind)
{
    return kind == FaultKind::partial_content || kind == FaultKind::foreign_bytes || kind == FaultKind::huge_header ||
           kind == FaultKind::many_headers;
}

Answer bent_answer(const Fault& fault, Answer normal, httplib::Response& res)
{
    switch (fault.kind) {
    case FaultKind::partial_content:
        return {206, normal.content_type, normal.body.substr(0, 8), {}};
    case FaultKind::foreign_bytes:
        return {200, normal.content_type, std::string(4096, 'x'), {}};
    case FaultKind::huge_header:
        res.set_header("X-Filler", std::string(200 * 1024, 'h'));
        break;
    case FaultKind::many_headers:
        for (int line = 0; line < 100; ++line)
            res.set_header("X-Filler-" + std::to_string(line), std::string(1024, 'h'));
        break;
    default:
        break;
    }
    return normal;
}

}  // namespace standin
