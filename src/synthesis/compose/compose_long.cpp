#include "compose_long.h"

#include <chrono>
#include <system_error>

#include "audio_check.h"
#include "lengths.h"
#include "long_text_answer.h"
#include "retry.h"
#include "run_log.h"
#include "service_addresses.h"
#include "service_answer.h"
#include "token_source.h"
#include "tts_records.h"

namespace synthesis {
namespace {

bool ensure_audio_folder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Another thread may have created it a moment before; only a missing folder is a failure.
    return std::filesystem::is_directory(folder, error);
}

}  // namespace

bool is_token_expiry(const HttpResponse& response)
{
    return response.status && *response.status >= 400 && *response.status <= 499 &&
           service_error(response.body).code == token_expired_code;
}

FetchOutcome request_url(const std::string& url, CompositionFiles& files, std::optional<std::size_t> piece,
                         std::size_t largest_audio, const FetchContext& context)
{
    // Only the status counts: a 200 ends at its headers, so the audio comes once, with the download;
    // another answer's body, read no further than the answer bound, explains the refusal.
    const RetriedResponse retried =
        send_with_retries([&] { return http_get_status(url, headers, context.config.http); },
                          {context.piece + "的状态检查"}, context.config.retry, context.control);
    const HttpResponse& check = retried.response;
    if (!check.status || check.stopped == HttpStop::cancelled)
        return {false, describe_retried(retried)};

    const std::string status_line = "状态码: " + std::to_string(*check.status);
    run_log::info(status_line);
    print_line(status_line);
    if (*check.status != 200)
        return {false, describe_retried(retried), {}, is_token_expiry(check)};
    return download_voice(url, files, piece, largest_audio, context);
}

// The body goes to a temporary beside the file, which takes the file's name only when the whole
// body has come and is audio, and never in place of another file. Each attempt writes a
// temporary of its own.
FetchOutcome download_voice(const std::string& url, CompositionFiles& files, std::optional<std::size_t> piece,
                            std::size_t largest_audio, const FetchContext& context)
{
    if (!ensure_audio_folder(files.folder()))
        return {false, "无法创建音频文件夹 " + files.folder().string()};
    run_log::info("正在下载:" + files.name(piece) + "." + files.format() + "\n");

    HttpOptions options = context.config.http;
    options.max_body = largest_audio;
    const std::string format = files.format();
    std::optional<PendingFile> file;
    std::error_code error;
    const auto download_once = [&] {
        file.reset();
        if (auto created = PendingFile::create_beside(files.path(piece), 0666, error))
            file.emplace(std::move(*created));
        if (!file)
            return HttpResponse{};
        return http_get_to_file(url, {}, *file, options,
                                [&format](const ReceivedBody& body) { return audio_problem(format, body); });
    };
    const RetriedResponse retried =
        send_with_retries(download_once, {context.piece + "的下载"}, context.config.retry, context.control);
    if (!file)
        return {false, "无法在音频文件夹中写入文件：" + error.message()};
    const HttpResponse& download = retried.response;
    if (download.stopped == HttpStop::too_large)
        return {false, "音频大于 " + size_text(largest_audio)};
    if (!download.complete() || *download.status < 200 || *download.status > 299)
        return {false, describe_retried(retried), {}, is_token_expiry(download)};
    if (const std::error_code placed = files.place(*file, piece))
        return {false, "音频文件无法保存：" + placed.message()};

    run_log::info(files.name(piece) + "." + files.format() + "下载完成!!!!!!!!!");
    return {true, {}};
}

}  // namespace synthesis

namespace synthesis {
namespace {

// How the records of a long-text task's retries name it.
constexpr char task_piece[] = "长文本任务";

}  // namespace

LongTextOutcome compose_commercial_long(const ComposeParams& params, CompositionFiles& files,
                                        const ClientConfig& config, CompositionControl& control)
{
    ComposeParams submitted = params;
    submitted.token = request_token(params, config, control);
    // Each record is moved into the next, so a long text is copied only into the body.
    TtsHeader tts_header{params.appkey, submitted.token};
    TtsContext tts_context{params.file_name};
    TtsRequest tts_request{params.voice, 16000, params.format, params.subtitles, params.text};
    TtsPayload tts_payload{false, config.notify_url, std::move(tts_request)};
    const TtsBody tts_body{std::move(tts_header), std::move(tts_context), std::move(tts_payload)};
    return requestLongTts4Post(ascii_json_text(tts_body.tojson()), submitted, files, config, control);
}

LongTextOutcome requestLongTts4Post(const std::string& tts_body, const ComposeParams& params, CompositionFiles& files,
                                    const ClientConfig& config, CompositionControl& control)
{
    const std::string url = submission_url(config);
    // Sent again only when it cannot have reached the service: an accepted task must not be made twice.
    const RetriedResponse retried = send_with_retries(
        [&] {
            return http_post(url, {{"Content-Type", "application/json"}}, tts_body, config.http);
        },
        {std::string(task_piece) + "的提交", Resend::when_unsent}, config.retry, control);
    const HttpResponse& answer = retried.response;
    if (!answer.complete())
        return {false, {false, "提交长文本任务时" + describe_retried(retried)}};
    if (*answer.status != 200) {
        print_line("The request failed: " + control.secrets().apply(answer.body));
        // A refusal (4xx) says the account cannot use the service; a server error says nothing about it.
        const bool refused = *answer.status >= 400 && *answer.status < 500;
        if (!refused)
            return {false, {false, "长文本服务出错：" + describe_answer(answer)}};
        return {true, {}};
    }

    const auto task = read_submission_answer(answer.body);
    if (!task)
        return {false, {false, "长文本任务的提交回答无法识别"}};
    return {false, waitLoop4Complete(url, params, task->task_id, task->request_id, files, config, control)};
}

FetchOutcome waitLoop4Complete(const std::string& url, const ComposeParams& params, const std::string& task_id,
                               const std::string& request_id, CompositionFiles& files, const ClientConfig& config,
                               CompositionControl& control)
{
    const auto poll = [&](const std::string& token) {
        const std::string address = poll_url(url, params.appkey, token, task_id, request_id);
        return send_with_retries([&] { return http_get(address, {}, config.http); },
                                 {std::string(task_piece) + "的查询"}, config.retry, control);
    };
    const auto expired = [](const RetriedResponse& polled) { return is_token_expiry(polled.response); };
    const auto start = std::chrono::steady_clock::now();
    const FetchContext context{config, control, task_piece};
    for (;;) {
        const TokenedAnswer<RetriedResponse> sent = send_with_fresh_token(params, config, control, poll, expired);
        const RetriedResponse& polled = sent.answer;
        if (expired(polled))
            control.stop_token_expired(sent.renewal_failure);
        PollStep step = judge_poll_answer(polled.response);
        if (step.state == PollState::done) {
            FetchOutcome fetched = request_url(step.detail, files, std::nullopt, largest_task_audio, context);
            if (fetched.token_expired)
                control.stop_token_expired();
            fetched.sentences = std::move(step.sentences);
            return fetched;
        }
        if (step.state == PollState::failed)
            return {false, step.detail};
        if (step.state == PollState::unanswered)
            return {false, "查询长文本任务时" + describe_retried(polled)};
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (waited + config.poll_interval > config.long_task_limit)
            return {false, "长文本任务超过等待时限仍未完成"};
        control.report({Progress::Stage::long_task, 0, 0, waited});
        print_line("Tts Running...");
        switch (control.wait_for_next_poll(config.poll_interval)) {
        case CompositionControl::PollWait::poll_again:
            break;
        case CompositionControl::PollWait::past_deadline:
            run_log::warning("程序结束前等待长文本任务已达时限，任务仍未完成，已停止");
            return {false, {}};
        case CompositionControl::PollWait::cancelled:
            return {false, {}};
        }
    }
}

}  // namespace synthesis
