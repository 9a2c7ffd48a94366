#include "voiceComposeByUrl.h"

#include <pthread.h>

#include <algorithm>
#include <thread>

#include "run_log.h"
#include "sentence_cutter.h"
#include "service_answer.h"

namespace synthesis {

const HttpHeaders headers = {
    {"user-agent",
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/80.0.3987.149 Safari/537.36"},
};

const std::vector<std::string> voice_commercial = {"Aiyuan", "Aiying", "Aixiang", "Aimo", "Aiye", "Aiting", "Aifan"};

bool is_commercial(const std::string& voice)
{
    return std::find(voice_commercial.begin(), voice_commercial.end(), voice) != voice_commercial.end();
}

std::size_t code_points(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string chunk_file_name(const std::string& file_name, std::size_t index)
{
    return file_name + std::to_string(index);
}

namespace {

// The probes use only the status; their bodies are read and dropped.
HttpOptions status_only(HttpOptions options)
{
    options.max_kept_body = 0;
    return options;
}

std::string gateway_url(const ClientConfig& config, const std::string& path_and_query)
{
    return "https://" + config.gateway_host + path_and_query;
}

// The appkey and token are encoded like the text, so that a "&" or "#" typed into them
// cannot add or cut query parameters; ordinary values come out unchanged.
std::string credentials_query(const std::string& appkey, const std::string& token)
{
    return "appkey=" + percent_encode(appkey) + "&token=" + percent_encode(token);
}

// What the files of one composition came to.
class Tally {
public:
    explicit Tally(std::size_t expected) : expected_(expected) {}

    void add(const FetchOutcome& outcome)
    {
        if (outcome.saved)
            ++saved_;
        else if (first_failure_.empty())
            first_failure_ = outcome.failure;
    }

    ComposeResult result(const CompositionControl& control) const
    {
        if (saved_ == expected_)
            return {result::success, {}, saved_};
        if (control.cancelled())
            return {result::cancelled, {}, saved_};
        return {result::synthesis_fail,
                "已保存 " + std::to_string(saved_) + "/" + std::to_string(expected_) + " 个音频文件，首个失败：" +
                    first_failure_,
                saved_};
    }

private:
    std::size_t expected_;
    std::size_t saved_ = 0;
    std::string first_failure_;
};

// One of the two workers of a long text: sends its chunks one after another. Its thread works on
// the object itself, so the object never moves; a jthread still running when the composition
// unwinds (the second worker failed to start) is joined rather than terminating the program.
class compose_thread {
public:
    compose_thread(std::string name, std::vector<std::string> list, std::size_t offset, ComposeParams params,
                   ClientConfig config, CompositionControl& control)
        : name_(std::move(name)), list_(std::move(list)), offset_(offset), params_(std::move(params)),
          config_(std::move(config)), control_(control)
    {
    }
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

    // After a cancel the request in flight is finished and no further one is sent.
    void run()
    {
        for (std::size_t position = 0; position < list_.size(); ++position) {
            if (!control_.wait_unless_cancelled(config_.chunk_wait))
                return;
            outcomes_.push_back(get_voice(params_, percent_encode(list_[position]), position + offset_, config_));
            control_.finish_chunk();
        }
    }

    const std::vector<FetchOutcome>& outcomes() const { return outcomes_; }

private:
    std::string name_;
    std::vector<std::string> list_;
    std::size_t offset_;
    ComposeParams params_;
    ClientConfig config_;
    CompositionControl& control_;
    std::vector<FetchOutcome> outcomes_;
    std::jthread thread_;
};

ComposeResult compose_chunks(const ComposeParams& params, const ClientConfig& config, CompositionControl& control)
{
    std::vector<std::string> chunks = cut_text(params.text, short_text_limit);
    if (chunks.empty())
        return {result::synthesis_fail, "文本中没有可合成的内容（只有句号、空白或换行）"};

    Tally tally(chunks.size());
    control.begin_chunks(chunks.size());
    ComposeParams worker_params = params;
    worker_params.text.clear();  // each worker gets its chunks, not the whole text
    const std::size_t half = chunks.size() / 2;
    std::vector<std::string> second(std::make_move_iterator(chunks.begin() + static_cast<std::ptrdiff_t>(half)),
                                    std::make_move_iterator(chunks.end()));
    chunks.resize(half);

    compose_thread thread1("thread1", std::move(chunks), 0, worker_params, config, control);
    compose_thread thread2("thread2", std::move(second), half, worker_params, config, control);
    thread1.start();
    thread2.start();
    thread1.join();
    thread2.join();

    for (const compose_thread* worker : {&thread1, &thread2})
        for (const FetchOutcome& outcome : worker->outcomes())
            tally.add(outcome);
    return tally.result(control);
}

ComposeResult compose_short(const ComposeParams& params, const ClientConfig& config, CompositionControl& control)
{
    control.report({Progress::Stage::short_text});
    Tally tally(1);
    tally.add(get_voice(params, percent_encode(params.text), 0, config));
    return tally.result(control);
}

ComposeResult compose_commercial(const ComposeParams& params, const ClientConfig& config, CompositionControl& control)
{
    run_log::info("商用版");
    control.report({Progress::Stage::long_task});
    const LongTextOutcome outcome = compose_commercial_long(params, config, control);
    if (outcome.refused)
        return {result::not_commercial, {}};
    Tally tally(1);
    tally.add(outcome.fetch);
    return tally.result(control);
}

ComposeResult compose_after_probes(const ComposeParams& params, const ClientConfig& config,
                                   CompositionControl& control)
{
    if (!get_network(config))
        return {result::network_fail, {}};

    const HttpResponse token_probe = get_token_expire(params.appkey, params.token, config);
    if (!token_probe.status)
        return {result::synthesis_fail, "检查 token 时" + describe_answer(token_probe)};
    if (*token_probe.status == 400)
        return {result::token_expired, {}};
    if (control.cancelled())  // stopped during the probes: nothing has been synthesized yet
        return {result::cancelled, {}};

    if (is_commercial(params.voice))
        return compose_commercial(params, config, control);
    if (code_points(params.text) < short_text_limit)
        return compose_short(params, config, control);
    return compose_chunks(params, config, control);
}

}  // namespace

std::optional<long> get_network(const ClientConfig& config)
{
    const HttpResponse probe = http_get(config.probe_url, {}, status_only(config.http));
    if (!probe.status || *probe.status != 200)
        return std::nullopt;
    return probe.status;
}

HttpResponse get_token_expire(const std::string& appkey, const std::string& token, const ClientConfig& config)
{
    const std::string url =
        gateway_url(config, "/stream/v1/tts?" + credentials_query(appkey, token) + "&text=" + percent_encode("你好"));
    return http_get(url, headers, status_only(config.http));
}

FetchOutcome get_voice(const ComposeParams& params, const std::string& encoded_text, std::size_t id,
                       const ClientConfig& config)
{
    const std::string url = gateway_url(
        config, "/stream/v1/tts?" + credentials_query(params.appkey, params.token) + "&format=" + params.format +
                    "&voice=" + params.voice + "&speech_rate=" + std::to_string(params.speech_rate) +
                    "&volume=" + std::to_string(params.volume) + "&text=" + encoded_text);
    return request_url(url, chunk_file_name(params.file_name, id), params.format, config);
}

ComposeResult compose(const ComposeParams& params, const ClientConfig& config, CompositionControl* control)
{
    CompositionControl unobserved;
    ComposeResult outcome = compose_after_probes(params, config, control ? *control : unobserved);
    // The service quotes the token in some refusals; it must not reach a dialog or the run log.
    outcome.reason = redact(redact(std::move(outcome.reason), params.token), percent_encode(params.token));
    return outcome;
}

}  // namespace synthesis
