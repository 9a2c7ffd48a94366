#include "compose_queue.h"

#include <optional>

#include "form_checks.h"
#include "lengths.h"
#include "run_log.h"
#include "text_cost.h"
#include "voiceComposeByUrl.h"

namespace synthesis {
namespace {

// A name longer than this, with a file index and an extension after it, could pass the file
// system's 255 bytes.
constexpr std::size_t longest_source_base = 200;

bool is_control(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

// The queue's own reasons for not sending an item's text; the form refuses the same for a typed one.
std::optional<std::string> item_refusal(const QueueItem& item, const std::string& voice)
{
    if (!item.refusal.empty())
        return item.refusal;
    if (item.text.empty())
        return "文件中没有文本";
    return check_text_length(item.text, voice);
}

ItemOutcome refused_item(const std::string& reason)
{
    ItemOutcome outcome;
    outcome.result = {result::synthesis_fail, reason, 0};
    outcome.report = report_for(outcome.result);
    run_log::warning(outcome.report.record);
    return outcome;
}

ItemOutcome cancelled_item()
{
    ItemOutcome outcome;
    outcome.result = {result::cancelled, {}, 0};
    outcome.report = report_for(outcome.result);
    return outcome;
}

// What `compose` (a composition that reports) came to, and how long it took.
template <typename Compose>
ItemOutcome timed(const Compose& compose)
{
    ItemOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    outcome.result = compose([&outcome](const ResultReport& report) { outcome.report = report; });
    outcome.taken = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return outcome;
}

// Each item in turn, by `compose_one(index)`; after a cancel or a stop the rest end cancelled unsent.
template <typename ComposeOne>
std::vector<ItemOutcome> run_queue(const std::vector<QueueItem>& items, CompositionControl& control,
                                   QueueObserver& observer, const ComposeOne& compose_one)
{
    std::vector<ItemOutcome> outcomes;
    bool stopped = false;
    for (std::size_t index = 0; index < items.size(); ++index) {
        stopped = stopped || control.cancelled() || observer.stop_before_next();
        observer.item_started(index, items[index]);
        const ItemOutcome outcome = stopped ? cancelled_item() : compose_one(index);
        observer.item_finished(index, outcome);
        outcomes.push_back(outcome);
    }
    if (items.size() > 1)
        run_log::info(queue_summary(outcomes));
    return outcomes;
}

ItemOutcome compose_item(std::size_t index, std::size_t total, const QueueItem& item, ComposeParams params,
                         const std::string& voice_name, const ClientConfig& config, CompositionControl& control,
                         QueueObserver& observer)
{
    if (!item.source.empty())
        run_log::info("合成文件 " + std::to_string(index + 1) + "/" + std::to_string(total) + "：" + item.source);
    if (const std::optional<std::string> reason = item_refusal(item, params.voice))
        return refused_item(*reason);
    params.text = item.text;
    params.file_name = item.file_name;
    log_parameters(params, voice_name);
    if (!observer.ready_to_send(index, params))
        return cancelled_item();
    return timed([&](const ReportHandler& tell) { return compose_and_report(params, config, control, tell); });
}

// A dialog's text with a second line: the "！" that the window gives every dialog at its end
// closes the first line as well, so that it reads as it does alone.
std::string with_second_line(const std::string& text, const std::string& second)
{
    return second.empty() ? text : text + "！\n" + second;
}

// A further line after the second one; the window's "！" still closes the dialog's last line.
std::string with_another_line(const std::string& text, const std::string& line)
{
    return text.find('\n') == std::string::npos ? with_second_line(text, line) : text + "\n" + line;
}

// Where the composition's one file is, for the user to find it: its name and its folder.
std::string audio_file_line(const std::filesystem::path& audio_file)
{
    if (audio_file.empty())
        return {};
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(audio_file, error).parent_path();
    return "文件：" + audio_file.filename().string() + "（" + (error ? audio_file.parent_path() : folder).string() +
           "）";
}

// The subtitles' line of a success dialog, and their warning when they fell short.
void add_subtitles(ResultReport& report, const SubtitleOutcome& subtitles)
{
    if (!subtitles.problem.empty()) {
        report.subtitle_warning = "未生成字幕：" + subtitles.problem;
        report.dialog = with_another_line(report.dialog, report.subtitle_warning);
        return;
    }
    std::string line = "字幕文件：" + subtitles.file.filename().string();
    if (subtitles.left_out > 0) {
        const std::string count = std::to_string(subtitles.left_out);
        line += "（" + count + " 句的时间不可信，已略去）";
        report.subtitle_warning = "字幕略去 " + count + " 句：服务给出的时间缺失或不可信";
    }
    report.dialog = with_another_line(report.dialog, line);
}

}  // namespace

std::string queue_summary(const std::vector<ItemOutcome>& outcomes)
{
    std::size_t done = 0, failed = 0, cancelled = 0;
    for (const ItemOutcome& outcome : outcomes) {
        if (outcome.result.value == result::success)
            ++done;
        else if (outcome.result.value == result::cancelled)
            ++cancelled;
        else
            ++failed;
    }
    return "批量合成结束：完成 " + std::to_string(done) + " 个，失败 " + std::to_string(failed) + " 个，已取消 " +
           std::to_string(cancelled) + " 个";
}

std::string failure_reason(const ItemOutcome& outcome)
{
    if (outcome.result.value == result::synthesis_fail)
        return outcome.result.reason;
    return outcome.report.dialog;
}

std::string base_name_of_source(const std::string& path)
{
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (const std::size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    name.erase(0, name.find_first_not_of('.'));
    for (char& c : name)
        if (is_control(static_cast<unsigned char>(c)))
            c = '_';
    name = shortened(std::move(name), longest_source_base, Counting::bytes, "");
    return name.empty() ? get_now_time() : name;
}

// How much of a failure's reason a dialog shows, in characters, and the run log keeps, in bytes.
constexpr std::size_t shown_reason_limit = 300;
constexpr std::size_t logged_reason_limit = 4096;

namespace {

// What the user is told of the result itself.
ResultReport plain_report_for(const ComposeResult& result)
{
    namespace outcome = synthesis::result;
    if (result.value == outcome::success) {
        ResultReport report{with_second_line("音频合成成功", audio_file_line(result.audio_file)), false,
                            "音频合成成功"};
        if (result.subtitles)
            add_subtitles(report, *result.subtitles);
        return report;
    }
    if (result.value == outcome::network_fail)
        return {with_second_line("未连接网络，请连接后重试", result.reason), true, "网络未连接：" + result.reason};
    if (result.value == outcome::token_expired)
        return {with_second_line("token过期,请重新到阿里云粘贴token后充重试", result.reason), true,
                result.reason.empty() ? "token过期" : "token过期：" + result.reason};
    if (result.value == outcome::token_expired_midway) {
        const std::string expired = "合成途中 token 已过期，合成已停止：" + result.reason;
        // With its job file left, the composition goes on from the pieces it saved.
        const char* next = result.job_file.empty() ? "。请换用新的 token 后重新合成" : "。请换用新的 token 后继续合成";
        return {expired + next, true, expired};
    }
    if (result.value == outcome::not_commercial)
        return {"未开通长文本语音合成商用，请开通后后使用！（非免费）", true, "未开通商用"};
    if (result.value == outcome::request_refused) {
        const std::string refused = "服务拒绝了请求：" + result.reason;
        return {refused, true, refused};
    }
    if (result.value == outcome::cancelled) {
        std::string stopped = "已取消，已保存 " + std::to_string(result.saved) + " 个文件";
        if (!result.missing.empty())
            stopped += "，" + describe_missing(result.missing);
        return {stopped, false, stopped};
    }
    if (result.value == outcome::join_fail) {
        const std::string unjoined = "音频已分段保存，未合并为一个文件：" + result.reason;
        return {unjoined, true, unjoined};
    }
    // "synthesis fail": the reason says what was saved and what went wrong first. The service's
    // own message in it may run to a megabyte: a dialog shows its start, the run log more.
    const std::string failure = "音频合成失败：";
    return {failure + shortened(result.reason, shown_reason_limit), true,
            failure + shortened(result.reason, logged_reason_limit, Counting::bytes)};
}

}  // namespace

// A composition that left its job file can go on; the dialog says so unless it says it already.
ResultReport report_for(const ComposeResult& result)
{
    ResultReport report = plain_report_for(result);
    namespace outcome = synthesis::result;
    if (!result.job_file.empty() && result.value != outcome::token_expired_midway)
        report.dialog =
            with_another_line(report.dialog, result.value == outcome::join_fail ? "可以继续合成，再次合并"
                                                                                : "可以继续合成，只补上缺少的段");
    report.job_file = result.job_file;
    return report;
}

namespace {

ComposeResult reported(const ComposeResult& result, const ReportHandler& tell)
{
    run_log::info(result.value);
    const ResultReport report = report_for(result);
    tell(report);
    if (report.warning)
        run_log::warning(report.record);
    else
        run_log::info(report.record);
    if (!report.subtitle_warning.empty())
        run_log::warning(report.subtitle_warning);
    return result;
}

}  // namespace

ComposeResult compose_and_report(const ComposeParams& params, const ClientConfig& config, CompositionControl& control,
                                 const ReportHandler& tell)
{
    return reported(compose(params, config, &control), tell);
}

ComposeResult resume_and_report(const std::filesystem::path& job_file, const std::string& appkey,
                                const std::string& token, const ClientConfig& config, CompositionControl& control,
                                const ReportHandler& tell, TokenSource* token_source)
{
    return reported(resume(job_file, appkey, token, config, &control, token_source), tell);
}

std::vector<ItemOutcome> compose_queue(const std::vector<QueueItem>& items, const ComposeParams& settings,
                                       const std::string& voice_name, const ClientConfig& config,
                                       CompositionControl& control, QueueObserver& observer)
{
    return run_queue(items, control, observer, [&](std::size_t index) {
        return compose_item(index, items.size(), items[index], settings, voice_name, config, control, observer);
    });
}

std::vector<ItemOutcome> resume_queue(const std::vector<std::filesystem::path>& job_files, const std::string& appkey,
                                      const std::string& token, const ClientConfig& config, CompositionControl& control,
                                      QueueObserver& observer, TokenSource* token_source)
{
    std::vector<QueueItem> items;
    items.reserve(job_files.size());
    for (const std::filesystem::path& job_file : job_files)
        items.push_back({job_file.string(), {}, {}});
    return run_queue(items, control, observer, [&](std::size_t index) {
        return timed([&](const ReportHandler& tell) {
            return resume_and_report(job_files[index], appkey, token, config, control, tell, token_source);
        });
    });
}

}  // namespace synthesis
