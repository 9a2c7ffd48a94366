#include "voiceComposeByUrl.h"

#include <pthread.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "audio_duration.h"
#include "audio_join.h"
#include "composition_job.h"
#include "form_checks.h"
#include "route_subtitles.h"
#include "run_log.h"
#include "sentence_cutter.h"
#include "service_answer.h"
#include "text_cost.h"
#include "token_source.h"

namespace synthesis {

namespace {

// The most of the service's own words that a dialog shows.
constexpr std::size_t refusal_limit = 300;

// Why a token refused as expired was not renewed, in the user's words; empty when it was not asked.
std::string renewal_failure_reason(const std::string& failure)
{
    return failure.empty() ? std::string() : "用 AccessKey 获取 token 失败：" + failure;
}

// A 400 of the token probe: an expired token when the service says so or says nothing readable,
// otherwise a refusal in the service's words, which may quote the token.
ComposeResult token_probe_refusal(const TokenedAnswer<HttpResponse>& probe, const SecretMask& secrets)
{
    const ServiceError error = service_error(probe.answer.body);
    if (error.code == 0 || error.code == token_expired_code)
        return {result::token_expired, renewal_failure_reason(probe.renewal_failure)};
    // Hidden before the cut, so that no piece of the token is left at the cut's edge.
    return {result::request_refused, shortened(secrets.apply(error.text()), refusal_limit)};
}

// What the pieces of one composition came to, each by its number.
class Tally {
public:
    explicit Tally(std::size_t expected) : saved_(expected, false) {}
    // A composition that goes on: the pieces marked are saved already.
    explicit Tally(std::vector<bool> saved) : saved_(std::move(saved)) {}

    std::size_t pieces() const { return saved_.size(); }
    bool saved(std::size_t index) const { return saved_[index]; }

    void add(std::size_t index, const FetchOutcome& outcome)
    {
        if (outcome.saved)
            saved_[index] = true;
        else if (first_failure_.empty())
            first_failure_ = outcome.failure;
    }

    // `audio_file` is the composition's file once every piece is saved.
    ComposeResult result(const CompositionControl& control, const std::filesystem::path& audio_file) const
    {
        const std::size_t saved = static_cast<std::size_t>(std::count(saved_.begin(), saved_.end(), true));
        if (saved == saved_.size())
            return {result::success, {}, saved, audio_file};
        // One piece needs no number: the reason already says what became of it.
        const std::vector<std::size_t> missing = saved_.size() > 1 ? missing_pieces() : std::vector<std::size_t>{};
        std::string reason = "已保存 " + std::to_string(saved) + "/" + std::to_string(saved_.size()) + " 个音频文件";
        if (!missing.empty())
            reason += "，" + describe_missing(missing);
        if (control.token_expired()) {
            if (const std::string renewal = renewal_failure_reason(control.renewal_failure()); !renewal.empty())
                reason += "，" + renewal;
            return {result::token_expired_midway, reason, saved, {}, missing};
        }
        if (control.cancelled())
            return {result::cancelled, {}, saved, {}, missing};
        reason += "，";
        return {result::synthesis_fail, reason + "首个失败：" + first_failure_, saved, {}, missing};
    }

private:
    std::vector<std::size_t> missing_pieces() const
    {
        std::vector<std::size_t> missing;
        for (std::size_t index = 0; index < saved_.size(); ++index)
            if (!saved_[index])
                missing.push_back(index);
        return missing;
    }

    std::vector<bool> saved_;
    std::string first_failure_;
};

// A chunk of a long text with the number of its piece.
struct Piece {
    std::size_t index;
    std::string text;
};

// One of the two workers of a long text: sends its chunks one after another. Its thread works on
// the object itself, so the object never moves; a jthread still running when the composition
// unwinds (the second worker failed to start) is joined rather than terminating the program.
class compose_thread {
public:
    compose_thread(std::string name, std::vector<Piece> list, ComposeParams params, ClientConfig config,
                   CompositionFiles& files, CompositionControl& control)
        : name_(std::move(name)), list_(std::move(list)), params_(std::move(params)), config_(std::move(config)),
          files_(files), control_(control)
    {}
    compose_thread(const compose_thread&) = delete;
    compose_thread& operator=(const compose_thread&) = delete;

    void start()
    {
        thread_ = std::jthread([this] {
            // The name shows in debuggers and in the system's thread list.
            pthread_setname_np(pthread_self(), name_.c_str());
            run();
        });
    }

    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

    // After a cancel the request in flight is given up and no further one is sent.
    void run()
    {
        for (std::size_t position = 0; position < list_.size(); ++position) {
            if (!control_.wait_unless_cancelled(config_.chunk_wait))
                return;
            const Piece& piece = list_[position];
            outcomes_.push_back(get_voice(params_, percent_encode(piece.text), piece.index, files_, config_, control_));
            control_.finish_chunk();
        }
    }

    // Each outcome with the number of its piece.
    void add_to(Tally& tally) const
    {
        for (std::size_t position = 0; position < outcomes_.size(); ++position)
            tally.add(list_[position].index, outcomes_[position]);
    }

private:
    std::string name_;
    std::vector<Piece> list_;
    ComposeParams params_;
    ClientConfig config_;
    CompositionFiles& files_;  // shared with the other worker; it has a lock of its own
    CompositionControl& control_;
    std::vector<FetchOutcome> outcomes_;
    std::jthread thread_;
};

using PieceSentences = std::vector<std::vector<std::string>>;

PieceSentences sentences_of(const std::vector<std::string>& chunks)
{
    PieceSentences sentences;
    for (const std::string& chunk : chunks)
        sentences.push_back(cut_sentences(chunk));
    return sentences;
}

// The files of a long text's pieces, in text order.
std::vector<std::filesystem::path> piece_files(const CompositionFiles& files, std::size_t count)
{
    std::vector<std::filesystem::path> paths;
    for (std::size_t index = 0; index < count; ++index)
        paths.push_back(files.path(index));
    return paths;
}

// The durations of a long text's pieces, in text order.
std::vector<std::optional<std::chrono::microseconds>> piece_durations(const CompositionFiles& files, std::size_t count)
{
    std::vector<std::optional<std::chrono::microseconds>> durations;
    for (std::size_t index = 0; index < count; ++index)
        durations.push_back(audio_duration(files.path(index), files.format()));
    return durations;
}

// The composition's one file, measured once it is made: its subtitles, the window and the command
// line take its length from the result instead of reading the audio again.
ComposeResult measured(ComposeResult composed, const std::string& format)
{
    if (!composed.audio_file.empty())
        composed.audio_duration = audio_duration(composed.audio_file, format);
    return composed;
}

// The saved pieces joined into the whole file. A join that fails leaves the pieces, and says why.
ComposeResult join_pieces(CompositionFiles& files, std::size_t count, ComposeResult composed)
{
    std::error_code error;
    std::optional<PendingFile> file = PendingFile::create_beside(files.path(std::nullopt), 0666, error);
    std::optional<std::string> failure =
        file ? join_audio(piece_files(files, count), files.format(), *file) : error.message();
    if (!failure)
        if (const std::error_code placed = files.place(*file, std::nullopt))
            failure = placed.message();
    if (failure) {
        composed.value = result::join_fail;
        composed.reason = "全部 " + std::to_string(count) + " 段已保存，但未能合并：" + *failure;
        return composed;
    }
    composed.audio_file = files.path(std::nullopt);
    run_log::info("已合并为 " + composed.audio_file.filename().string());
    return measured(std::move(composed), files.format());
}

// What going on with the composition needs, beside its pieces; the job file, or nothing when it
// cannot be written.
std::filesystem::path leave_job(const ComposeParams& params, const std::vector<std::string>& chunks, const Tally& tally,
                                const CompositionFiles& files)
{
    CompositionJob job{files.base(),  params.format,    params.voice, params.speech_rate,
                       params.volume, params.subtitles, chunks,       {}};
    for (std::size_t index = 0; index < tally.pieces(); ++index)
        if (tally.saved(index))
            if (std::optional<std::string> sha256 = file_sha256(files.path(index)))
                job.saved.push_back({index, std::move(*sha256)});
    if (const std::optional<std::string> failure = write_job_file(files.folder(), job)) {
        run_log::warning("未能保存未完成合成的记录，无法继续合成：" + *failure);
        return {};
    }
    std::filesystem::path job_file = job_file_path(files.folder(), job.base);
    run_log::info("已保存未完成合成的记录 " + job_file.filename().string());
    return job_file;
}

// Sends the chunks whose pieces are not `saved` yet, the first half of them by "thread1" and the
// rest by "thread2", then joins all the pieces. A composition that falls short leaves its job file.
ComposeResult compose_missing(const ComposeParams& params, const std::vector<std::string>& chunks,
                              std::vector<bool> saved, CompositionFiles& files, const ClientConfig& config,
                              CompositionControl& control)
{
    std::vector<Piece> first;
    for (std::size_t index = 0; index < chunks.size(); ++index)
        if (!saved[index])
            first.push_back({index, chunks[index]});
    Tally tally(std::move(saved));
    control.begin_chunks(first.size());
    const std::size_t half = first.size() / 2;
    std::vector<Piece> second(std::make_move_iterator(first.begin() + static_cast<std::ptrdiff_t>(half)),
                              std::make_move_iterator(first.end()));
    first.resize(half);

    ComposeParams worker_params = params;
    worker_params.text.clear();  // each worker gets its chunks, not the whole text
    compose_thread thread1("thread1", std::move(first), worker_params, config, files, control);
    compose_thread thread2("thread2", std::move(second), worker_params, config, files, control);
    thread1.start();
    thread2.start();
    thread1.join();
    thread2.join();

    thread1.add_to(tally);
    thread2.add_to(tally);
    ComposeResult composed = tally.result(control, {});
    if (composed.value != result::success) {
        composed.job_file = leave_job(params, chunks, tally, files);
        return composed;
    }
    composed = join_pieces(files, tally.pieces(), std::move(composed));
    // The join can be tried again once its cause is gone, a full disk for one.
    if (composed.value == result::join_fail)
        composed.job_file = leave_job(params, chunks, tally, files);
    if (params.subtitles && composed.value == result::success)
        composed.subtitles = subtitles_of_pieces(sentences_of(chunks), piece_durations(files, chunks.size()),
                                                 files.folder() / (files.base() + ".srt"));
    return composed;
}

ComposeResult compose_chunks(const ComposeParams& params, CompositionFiles& files, const ClientConfig& config,
                             CompositionControl& control)
{
    const std::vector<std::string> chunks = cut_text(params.text, short_text_limit);
    if (chunks.empty())
        return {result::synthesis_fail, "文本中没有可合成的内容（只有句号、空白或换行）"};
    return compose_missing(params, chunks, std::vector<bool>(chunks.size(), false), files, config, control);
}

// A name made from the time keeps its stored form, the text's one file numbered 0 as the first
// of pieces; a name that the user or a file gave names the file itself.
std::optional<std::size_t> short_text_piece(const std::string& base)
{
    return is_time_name(base) ? std::optional<std::size_t>(0) : std::nullopt;
}

ComposeResult compose_short(const ComposeParams& params, CompositionFiles& files, const ClientConfig& config,
                            CompositionControl& control)
{
    control.report({Progress::Stage::short_text});
    const std::optional<std::size_t> piece = short_text_piece(params.file_name);
    Tally tally(1);
    tally.add(0, get_voice(params, percent_encode(params.text), piece, files, config, control));
    const std::filesystem::path audio = files.path(piece);
    ComposeResult composed = measured(tally.result(control, audio), files.format());
    // One cue for the whole text; named after its audio, so that players find the two together.
    if (params.subtitles && composed.value == result::success)
        composed.subtitles = subtitles_of_pieces({{params.text}}, {composed.audio_duration},
                                                 std::filesystem::path(audio).replace_extension("srt"));
    return composed;
}

ComposeResult compose_commercial(const ComposeParams& params, CompositionFiles& files, const ClientConfig& config,
                                 CompositionControl& control)
{
    run_log::info("商用版");
    control.report({Progress::Stage::long_task});
    const LongTextOutcome outcome = compose_commercial_long(params, files, config, control);
    if (outcome.refused)
        return {result::not_commercial, {}};
    Tally tally(1);
    tally.add(0, outcome.fetch);
    ComposeResult composed = measured(tally.result(control, files.path(std::nullopt)), files.format());
    if (params.subtitles && composed.value == result::success)
        composed.subtitles = subtitles_from_service(outcome.fetch.sentences, composed.audio_duration,
                                                    files.folder() / (files.base() + ".srt"));
    return composed;
}

// The connectivity and token probes: the result that ends the composition, or nothing when it goes on.
std::optional<ComposeResult> probe_service(const ComposeParams& params, const ClientConfig& config,
                                           CompositionControl& control)
{
    // A cancel during the probes gives up the probe in flight; nothing has been synthesized yet.
    const HttpResponse probe = get_network(config);
    if (control.cancelled())
        return ComposeResult{result::cancelled, {}};
    if (std::string offline = offline_reason(probe, config.probe_url); !offline.empty())
        return ComposeResult{result::network_fail, std::move(offline)};

    const TokenedAnswer<HttpResponse> token_probe = send_with_fresh_token(
        params, config, control,
        [&](const std::string& token) { return get_token_expire(params.appkey, token, config); }, is_token_expiry);
    if (control.cancelled())
        return ComposeResult{result::cancelled, {}};
    if (!token_probe.answer.status)
        return ComposeResult{result::synthesis_fail, "检查 token 时" + describe_answer(token_probe.answer)};
    if (*token_probe.answer.status == 400)
        return token_probe_refusal(token_probe, control.secrets());
    return std::nullopt;
}

ComposeResult compose_after_probes(const ComposeParams& params, const ClientConfig& config, CompositionControl& control)
{
    if (std::optional<ComposeResult> ended = probe_service(params, config, control))
        return std::move(*ended);

    CompositionFiles files(config.audio_folder, params.file_name, params.format);
    switch (route_for(code_points(params.text), params.voice)) {
    case TextCost::Route::long_task:
        return compose_commercial(params, files, config, control);
    case TextCost::Route::short_text:
        return compose_short(params, files, config, control);
    case TextCost::Route::chunks:
        break;
    }
    return compose_chunks(params, files, config, control);
}

// A piece that is no longer what was saved: kept, under a name no player takes for audio, out of
// the way of the piece composed in its place.
void set_aside_changed_piece(std::size_t index, const std::filesystem::path& path)
{
    std::filesystem::path aside = path;
    aside += ".changed";
    const std::string changed = "第 " + std::to_string(index) + " 段的文件 " + path.filename().string() + " 与记录不符";
    if (rename_keeping_existing(path, aside))
        run_log::info(changed + "，重新合成");
    else
        run_log::info(changed + "，已改名为 " + aside.filename().string() + "，重新合成");
}

// The saved pieces of `job` that are still as it saved them, adopted by `files`; a piece that
// changed is moved out of the way of the one composed in its place, never lost.
std::vector<bool> verified_pieces(const CompositionJob& job, CompositionFiles& files)
{
    std::vector<bool> saved(job.chunks.size(), false);
    for (const SavedPiece& piece : job.saved) {
        const std::filesystem::path path = files.path(piece.index);
        const std::optional<std::string> sha256 = file_sha256(path);
        const std::string name = path.filename().string();
        if (sha256 == piece.sha256) {
            saved[piece.index] = true;
            files.adopt(piece.index);
        } else if (!sha256) {
            run_log::info("第 " + std::to_string(piece.index) + " 段的文件 " + name + " 已不在，重新合成");
        } else {
            set_aside_changed_piece(piece.index, path);
        }
    }
    return saved;
}

ComposeResult resume_after_probes(const std::filesystem::path& job_path, const CompositionJob& job,
                                  const ComposeParams& params, const ClientConfig& config, CompositionControl& control)
{
    if (std::optional<ComposeResult> ended = probe_service(params, config, control)) {
        ended->job_file = job_path;
        return std::move(*ended);
    }
    CompositionFiles files(job_path.parent_path(), job.base, job.format, BaseChoice::as_given);
    std::vector<bool> saved = verified_pieces(job, files);
    ComposeResult composed = compose_missing(params, job.chunks, std::move(saved), files, config, control);
    // A success no longer needs the job; a composition moved to another name left it behind.
    if (composed.value == result::success || (!composed.job_file.empty() && composed.job_file != job_path)) {
        std::error_code ignored;
        std::filesystem::remove(job_path, ignored);
    }
    if (composed.value == result::success)
        run_log::info("继续合成已完成，已删除记录 " + job_path.filename().string());
    return composed;
}

ComposeParams params_of_job(const CompositionJob& job, const std::string& appkey, const std::string& token)
{
    return {appkey, token, job.voice, job.speech_rate, job.format, job.volume, job.base, {}, job.subtitles};
}

// The token the composition starts with and the AccessKey that renews it; the tokens fetched on
// the way join them as they come.
void keep_secrets_of(const ComposeParams& params, SecretMask& secrets)
{
    secrets.add(params.token);
    if (params.token_source) {
        secrets.add(params.token_source->access_key().id);
        secrets.add(params.token_source->access_key().secret);
    }
}

// A composition with connections of its own, whose result names none of its secrets.
ComposeResult with_own_connections(const ComposeParams& params, const ClientConfig& config, CompositionControl* control,
                                   const std::function<ComposeResult(const ClientConfig&, CompositionControl&)>& run)
{
    CompositionControl unobserved;
    CompositionControl& followed = control ? *control : unobserved;
    keep_secrets_of(params, followed.secrets());
    ClientConfig own = config;
    own.http.cancel = followed.cancel_flag();
    // Its connections resume one another's TLS sessions, and no other composition's.
    own.http.tls_sessions = make_tls_session_store();
    ComposeResult outcome = run(own, followed);
    outcome.reason = followed.secrets().apply(std::move(outcome.reason));
    return outcome;
}

}  // namespace

HttpResponse get_network(const ClientConfig& config)
{
    return http_get(config.probe_url, {}, config.http);
}

std::string offline_reason(const HttpResponse& probe, const std::string& probe_url)
{
    if (probe.status == 200)
        return {};
    const std::string host = url_host(probe_url);
    switch (probe.failure) {
    case TransportFailure::host_not_found:
        return "找不到 " + host + " 的地址（域名无法解析）";
    case TransportFailure::timed_out:
        return "连接 " + host + " 超时";
    case TransportFailure::refused:
        return host + " 拒绝了连接";
    case TransportFailure::certificate:
        return host + " 的证书未通过验证";
    case TransportFailure::other:
        return "无法访问 " + host + "（" + probe.error + "）";
    case TransportFailure::none:
        break;
    }
    return host + " 返回状态码 " + std::to_string(probe.status.value_or(0));
}

HttpResponse get_token_expire(const std::string& appkey, const std::string& token, const ClientConfig& config)
{
    const std::string url =
        gateway_url(config, "/stream/v1/tts?" + credentials_query(appkey, token) + "&text=" + percent_encode("你好"));
    return http_get(url, headers, config.http);
}

FetchOutcome get_voice(const ComposeParams& params, const std::string& encoded_text, std::optional<std::size_t> piece,
                       CompositionFiles& files, const ClientConfig& config, CompositionControl& control)
{
    const auto synthesize = [&](const std::string& token) {
        const std::string url = gateway_url(
            config, "/stream/v1/tts?" + credentials_query(params.appkey, token) + "&format=" + params.format +
                        "&voice=" + params.voice + "&speech_rate=" + std::to_string(params.speech_rate) +
                        "&volume=" + std::to_string(params.volume) + "&text=" + encoded_text);
        const FetchContext context{config, control, piece ? "第 " + std::to_string(*piece) + " 段" : "短文本"};
        return request_url(url, files, piece, largest_chunk_audio, context);
    };
    const TokenedAnswer<FetchOutcome> sent = send_with_fresh_token(
        params, config, control, synthesize, [](const FetchOutcome& fetched) { return fetched.token_expired; });
    if (sent.answer.token_expired)
        control.stop_token_expired(sent.renewal_failure);
    return sent.answer;
}

ComposeResult compose(const ComposeParams& params, const ClientConfig& config, CompositionControl* control)
{
    return with_own_connections(params, config, control, [&](const ClientConfig& own, CompositionControl& followed) {
        return compose_after_probes(params, own, followed);
    });
}

ComposeResult resume(const std::filesystem::path& job_path, const std::string& appkey, const std::string& token,
                     const ClientConfig& config, CompositionControl* control, TokenSource* token_source)
{
    const JobRead read = read_job_file(job_path);
    if (!read.job)
        return {result::synthesis_fail, read.problem};
    const CompositionJob& job = *read.job;
    run_log::info("继续合成 " + job.base + "：共 " + std::to_string(job.chunks.size()) + " 段，记录中已保存 " +
                  std::to_string(job.saved.size()) + " 段");
    ComposeParams params = params_of_job(job, appkey, token);
    params.token_source = token_source;
    return with_own_connections(params, config, control, [&](const ClientConfig& own, CompositionControl& followed) {
        return resume_after_probes(job_path, job, params, own, followed);
    });
}

}  // namespace synthesis
