#include "speech_engine.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "audio_codec.h"
#include "voices.h"

extern char** environ;

namespace standin {
namespace {

// --- the service's parameters in espeak-ng's terms ---

// espeak-ng's Mandarin voice in one female and one male variant.
constexpr char female_voice[] = "cmn+f4";
constexpr char male_voice[] = "cmn+m3";
constexpr int normal_words_per_minute = 175;
constexpr int normal_amplitude = 100;
constexpr int normal_pitch = 50;

// Requests that come to the same settings speak alike.
struct EngineSettings {
    std::string voice;  // espeak-ng voice and variant
    int words_per_minute;
    int amplitude;    // espeak-ng's 0 to 200, 100 being its normal loudness
    int pitch;        // espeak-ng's 0 to 100, 50 being the voice's own
    int sample_rate;  // of the speech the helper writes
};

EngineSettings settings_for(const SpeechRequest& request)
{
    const double rate = std::clamp(request.speech_rate, -500, 500);
    const int volume = std::clamp(request.volume, 0, 100);
    const int pitch_rate = std::clamp(request.pitch_rate, -500, 500);
    // The service's rate scale is a power of two: -500 is half the normal speed, 500 twice it.
    const auto words_per_minute = static_cast<int>(std::lround(normal_words_per_minute * std::exp2(rate / 500.0)));
    // The service's default volume is espeak-ng's normal amplitude.
    const int amplitude = volume * normal_amplitude / default_volume;
    // The service's pitch scale spans espeak-ng's whole one: from about two thirds of the voice's
    // own fundamental to nearly twice it.
    const int pitch = normal_pitch + pitch_rate / 10;
    const char* voice = is_male_voice(request.voice) ? male_voice : female_voice;
    return {voice, words_per_minute, amplitude, pitch, request.sample_rate};
}

// The parts as the helper is given them: neighbouring texts joined and neighbouring pauses added
// up, so that requests that say the same speak alike; nothing empty.
std::vector<SpeechPart> joined(const std::vector<SpeechPart>& parts)
{
    std::vector<SpeechPart> out;
    for (const SpeechPart& part : parts) {
        const bool pause = part.text.empty();
        if (pause && part.pause.count() <= 0)
            continue;
        if (!out.empty() && out.back().text.empty() == pause) {
            out.back().text += part.text;
            out.back().pause += part.pause;
        } else {
            out.push_back(pause ? SpeechPart{{}, part.pause} : SpeechPart{part.text, {}});
        }
    }
    return out;
}

// One thing the engine is asked: the helper's arguments and input, and the format to encode in.
struct Render {
    EngineSettings settings;
    std::string input;  // the parts as talvenir-speech reads them
    std::string text;   // the parts' texts joined
    std::string format;

    // Equal for two renders exactly when they give the same bytes.
    std::string key() const
    {
        return settings.voice + " " + std::to_string(settings.words_per_minute) + " " +
               std::to_string(settings.amplitude) + " " + std::to_string(settings.pitch) + " " +
               std::to_string(settings.sample_rate) + " " + format + "\n" + input;
    }
};

Render render_of(const SpeechRequest& request, std::string_view format)
{
    Render render{settings_for(request), {}, {}, std::string(format)};
    for (const SpeechPart& part : joined(request.parts)) {
        if (part.text.empty()) {
            render.input += "P " + std::to_string(part.pause.count()) + "\n";
            continue;
        }
        render.input += "T " + std::to_string(part.text.size()) + "\n" + part.text;
        render.text += part.text;
    }
    return render;
}

// --- the helper process that speaks ---

struct Speech {
    std::string pcm;      // mono 16-bit little-endian samples
    std::string problem;  // empty when `pcm` is the speech
    std::vector<SpokenSentence> sentences;
};

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void adopt(int fd)
    {
        reset();
        fd_ = fd;
    }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Not inherited by any other process this one starts.
struct Pipe {
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        read.adopt(fds[0]);
        write.adopt(fds[1]);
    }
    bool made() const { return read.get() >= 0; }
    Fd read;
    Fd write;
};

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool read_all(int fd, std::string& bytes)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// The helper's exit status, or -1 when it did not exit normally.
int exit_status_of(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts talvenir-speech with `to` as its input and `from` as its output, with no other file of
// this process and no blocked signal. Returns its process id, or -1.
pid_t start_helper(const EngineSettings& settings, const Pipe& to, const Pipe& from)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, to.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    const std::string words_per_minute = std::to_string(settings.words_per_minute);
    const std::string amplitude = std::to_string(settings.amplitude);
    const std::string pitch = std::to_string(settings.pitch);
    const std::string sample_rate = std::to_string(settings.sample_rate);
    const char* argv[] = {TALVENIR_SPEECH_HELPER,
                          settings.voice.c_str(),
                          words_per_minute.c_str(),
                          amplitude.c_str(),
                          pitch.c_str(),
                          sample_rate.c_str(),
                          nullptr};
    pid_t pid = -1;
    const int error =
        posix_spawn(&pid, TALVENIR_SPEECH_HELPER, &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : -1;
}

// The helper's report before the samples: a count, then "START BEGIN_MS END_MS" lines. Cuts it
// off `output` and gives the sentences of `text` it names, or nothing when it is malformed.
std::optional<std::vector<SpokenSentence>> take_sentences(std::string& output, std::string_view text)
{
    std::size_t count = 0;
    const auto [count_end, error] = std::from_chars(output.data(), output.data() + output.size(), count);
    if (error != std::errc() || count > text.size() + 1)
        return std::nullopt;
    std::size_t header_end = static_cast<std::size_t>(count_end - output.data());
    for (std::size_t line = 0; line <= count && header_end != std::string::npos; ++line)
        header_end = output.find('\n', header_end + (line == 0 ? 0 : 1));
    if (header_end == std::string::npos)
        return std::nullopt;
    std::istringstream in(output.substr(0, header_end + 1));
    in >> count;
    std::vector<std::size_t> starts(count);
    std::vector<SpokenSentence> sentences(count);
    for (std::size_t k = 0; k < count; ++k)
        if (!(in >> starts[k] >> sentences[k].begin_ms >> sentences[k].end_ms))
            return std::nullopt;
    if (in.get() != '\n' || !std::is_sorted(starts.begin(), starts.end()) || (count > 0 && starts.back() > text.size()))
        return std::nullopt;
    output.erase(0, static_cast<std::size_t>(in.tellg()));
    starts.push_back(text.size());
    for (std::size_t k = 0; k < count; ++k)
        sentences[k].text = text.substr(starts[k], starts[k + 1] - starts[k]);
    return sentences;
}

Speech spoken(const Render& render)
{
    Pipe to;
    Pipe from;
    if (!to.made() || !from.made())
        return {{}, "speech engine: no pipe for the helper", {}};
    const pid_t pid = start_helper(render.settings, to, from);
    if (pid < 0)
        return {{}, "speech engine: cannot start " TALVENIR_SPEECH_HELPER, {}};
    to.read.reset();
    from.write.reset();
    // The helper reads all of its input before it writes, so writing first cannot dead-lock.
    const bool sent = write_all(to.write.get(), render.input);
    to.write.reset();
    Speech speech;
    const bool received = read_all(from.read.get(), speech.pcm);
    const int status = exit_status_of(pid);
    auto sentences = take_sentences(speech.pcm, render.text);
    if (!sent || !received || status != 0 || !sentences || speech.pcm.size() % 2 != 0)
        return {{}, "speech engine: the helper failed (exit status " + std::to_string(status) + ")", {}};
    speech.sentences = std::move(*sentences);
    return speech;
}

Audio encoded(std::string pcm, const std::string& format, int sample_rate)
{
    if (format == "pcm")
        return {std::move(pcm), {}, {}};
    if (format == "wav")
        return {wav_file(pcm, sample_rate), {}, {}};
    if (format != "mp3")
        return {{}, "no such audio format: " + format, {}};
    auto mp3 = mp3_file(pcm, sample_rate);
    if (!mp3)
        return {{}, "the mp3 encoder failed", {}};
    return {std::move(*mp3), {}, {}};
}

// --- what was said lately ---

using Rendered = std::shared_ptr<const Audio>;

// Speaking and encoding take a while; a request repeated soon after (the client's check and
// download of one address) gets the bytes made the first time.
class RecentAudio {
public:
    Rendered find(const std::string& key)
    {
        const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
        if (found == entries_.end())
            return nullptr;
        entries_.splice(entries_.begin(), entries_, found);
        return found->audio;
    }

    // The newest is kept whatever its size; older ones go once there are too many or too many bytes.
    void keep(std::string key, Rendered audio)
    {
        total_ += audio->bytes.size();
        entries_.push_front({std::move(key), std::move(audio)});
        while (entries_.size() > 1 && (entries_.size() > most_entries || total_ > most_bytes)) {
            total_ -= entries_.back().audio->bytes.size();
            entries_.pop_back();
        }
    }

private:
    static constexpr std::size_t most_entries = 64;
    static constexpr std::size_t most_bytes = std::size_t{256} << 20;

    struct Entry {
        std::string key;
        Rendered audio;
    };
    std::list<Entry> entries_;  // the most recently used first
    std::size_t total_ = 0;
};

// --- the engine's threads ---

struct Job {
    Render render;
    std::string key;
    std::promise<Rendered> audio;
};

// Threads take the requests in their order of arrival, each running one helper at a time; as
// many as the machine has cores, since more helpers would only share them. The large buffers of
// speech and encoding then stay in these threads' allocator arenas instead of spreading over the
// many threads of the server. A request already spoken, or being spoken, waits for no other.
class Engine {
public:
    Engine()
    {
        const int speakers = std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
        for (int i = 0; i < speakers; ++i)
            std::thread([this] { serve(); }).detach();
    }

    std::shared_future<Rendered> queue(Render render)
    {
        std::string key = render.key();
        std::unique_lock lock(mutex_);
        if (Rendered kept = recent_.find(key)) {
            std::promise<Rendered> ready;
            ready.set_value(std::move(kept));
            return ready.get_future().share();
        }
        if (const auto pending = pending_.find(key); pending != pending_.end())
            return pending->second;
        Job job{std::move(render), key, {}};
        std::shared_future<Rendered> audio = job.audio.get_future().share();
        pending_.emplace(std::move(key), audio);
        jobs_.push_back(std::move(job));
        lock.unlock();
        wake_.notify_one();
        return audio;
    }

private:
    void serve()
    {
        pthread_setname_np(pthread_self(), "speech");
        // A helper that dies leaves its pipe without a reader: the write then fails instead.
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
        for (;;) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !jobs_.empty(); });
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            auto audio = std::make_shared<const Audio>(rendered(job.render));
            lock.lock();
            if (audio->problem.empty())
                recent_.keep(job.key, audio);
            pending_.erase(job.key);
            lock.unlock();
            job.audio.set_value(std::move(audio));
        }
    }

    static Audio rendered(const Render& render)
    try {
        Speech speech = spoken(render);
        if (!speech.problem.empty())
            return {{}, speech.problem, {}};
        Audio audio = encoded(std::move(speech.pcm), render.format, render.settings.sample_rate);
        audio.sentences = std::move(speech.sentences);
        return audio;
    } catch (const std::exception& error) {  // a text too long for memory
        return {{}, std::string("speech engine: ") + error.what(), {}};
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::map<std::string, std::shared_future<Rendered>> pending_;  // queued or being spoken, by key
    RecentAudio recent_;
};

// Never destroyed: its threads may still be speaking while the process exits.
Engine& engine()
{
    static Engine* const instance = new Engine;
    return *instance;
}

}  // namespace

Audio speak(const SpeechRequest& request, std::string_view format)
{
    return *engine().queue(render_of(request, format)).get();
}

void speak_ahead(const SpeechRequest& request, std::string_view format)
{
    engine().queue(render_of(request, format));
}

tl::expected<void, std::string> PreparedSpeech::prepare(const SpeechRequest& request, std::string_view format)
{
    const Render render = render_of(request, format);
    std::string key = render.key();
    Rendered audio = engine().queue(render).get();
    if (!audio->problem.empty())
        return tl::make_unexpected(audio->problem);
    std::lock_guard lock(mutex_);
    kept_.insert_or_assign(std::move(key), std::move(audio));
    return {};
}

std::shared_ptr<const Audio> PreparedSpeech::find(const SpeechRequest& request, std::string_view format) const
{
    const std::string key = render_of(request, format).key();
    std::lock_guard lock(mutex_);
    const auto kept = kept_.find(key);
    return kept == kept_.end() ? nullptr : kept->second;
}

void PreparedSpeech::clear()
{
    std::lock_guard lock(mutex_);
    kept_.clear();
}

}  // namespace standin
