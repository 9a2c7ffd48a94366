#include "service_common.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iterator>
#include <random>
#include <set>
#include <signal.h>

namespace standin {
namespace {

std::string lower_case(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string query_of(const std::string& target)
{
    auto mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

}  // namespace

Answer json_answer(int status, const Json& body)
{
    return {status, "application/json", body.dump(), {}};
}

Answer redirect(std::string location)
{
    return {302, "text/html", {}, std::move(location)};
}

Answer not_found()
{
    return {404, "text/plain", "not found", {}};
}

std::string random_id()
{
    static std::mutex mutex;
    static std::mt19937_64 random(std::random_device{}());
    std::lock_guard lock(mutex);
    char id[33];
    std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    return id;
}

bool is_known_format(const std::string& format)
{
    static const std::set<std::string> known{"mp3", "wav", "pcm"};
    return known.count(format) > 0;
}

std::vector<std::string> notes_of(const std::string& what, const std::string& appkey, const Refusal& refusal)
{
    if (refusal.reason.empty())
        return {};
    return {"refused a " + what + " of appkey " + appkey + ": " + refusal.reason};
}

std::vector<std::string> notes_of(const std::string& what, const std::string& appkey, const PlannedSpeech& speech)
{
    const std::string subject = "a " + what + " of appkey " + appkey + " has ";
    std::vector<std::string> notes;
    for (const std::string& unheeded : speech.unheeded) {
        std::string note = subject;
        note.append(unheeded).append(", which the stand-in does not follow");
        notes.push_back(std::move(note));
    }
    return notes;
}

Voiced voiced(const PlannedSpeech& speech, const PreparedSpeech& prepared)
{
    if (const auto kept = prepared.find(speech.speech, speech.format))
        return {*kept, true};
    return {speak(speech.speech, speech.format), false};
}

std::string token_of(const httplib::Request& req, std::string otherwise)
{
    return req.has_header("X-NLS-Token") ? req.get_header_value("X-NLS-Token") : std::move(otherwise);
}

// --- the record of requests ----------------------------------------------------------------------

RecordPlace RequestLog::record(const httplib::Request& req, Step step)
{
    RecordedRequest entry{req.method, req.path, query_of(req.target), {}, req.body, step};
    for (const auto& [name, value] : req.headers)
        entry.headers.emplace(lower_case(name), value);
    entry.tls_resumed = req.ssl != nullptr && SSL_session_reused(req.ssl) == 1;
    std::lock_guard lock(mutex_);
    recorded_.push_back(std::move(entry));
    return {era_, recorded_.size() - 1};
}

void RequestLog::count_body_bytes(RecordPlace place, std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    if (place.era == era_)
        recorded_[place.index].body_bytes_sent += bytes;
}

void RequestLog::note_billed(RecordPlace place, const SpokenRecord& spoken)
{
    std::lock_guard lock(mutex_);
    if (place.era != era_)
        return;
    RecordedRequest& entry = recorded_[place.index];
    entry.billed = true;
    entry.sent_text = spoken.sent_text;
    entry.spoken_text = spoken.spoken_text;
    entry.cut_characters = spoken.cut_characters;
}

void RequestLog::note_prepared(RecordPlace place)
{
    std::lock_guard lock(mutex_);
    if (place.era == era_)
        recorded_[place.index].prepared = true;
}

std::vector<RecordedRequest> RequestLog::all() const
{
    std::lock_guard lock(mutex_);
    return recorded_;
}

std::vector<RecordedRequest> RequestLog::of(Step step) const
{
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> matching;
    std::copy_if(recorded_.begin(), recorded_.end(), std::back_inserter(matching),
                 [step](const RecordedRequest& r) { return r.step == step; });
    return matching;
}

void RequestLog::clear()
{
    std::lock_guard lock(mutex_);
    recorded_.clear();
    ++era_;
}

// --- the service's log ---------------------------------------------------------------------------

void ServiceLog::write(const std::string& line)
{
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    if (sink_)
        sink_(line);
}

std::vector<std::string> ServiceLog::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

void ServiceLog::clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
}

// --- connections ---------------------------------------------------------------------------------

int connection_of(const httplib::Request& req)
{
    return req.ssl != nullptr ? SSL_get_fd(req.ssl) : -1;
}

bool client_gone(int fd, std::chrono::milliseconds wait)
{
    pollfd socket{fd, POLLRDHUP, 0};
    return ::poll(&socket, 1, static_cast<int>(wait.count())) > 0 &&
           (socket.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool client_gone(const httplib::Request& req)
{
    const int fd = connection_of(req);
    return fd >= 0 && client_gone(fd);
}

void close_connection(const httplib::Request& req)
{
    const int fd = connection_of(req);
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

// A zero linger and a disconnect make the kernel send the reset.
void reset_connection(const httplib::Request& req)
{
    const int fd = connection_of(req);
    if (fd < 0)
        return;
    const linger abort_at_once{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_at_once, sizeof abort_at_once);
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    (void)::connect(fd, &unspecified, sizeof unspecified);  // a reset either way
}

// --- the server ----------------------------------------------------------------------------------

namespace {

// Every request in flight holds a worker, and so does each stalled one; the probes and the
// refusals over the limit need a few more. Most tests never have more than a few dozen at once.
constexpr std::size_t first_workers = 32;
constexpr std::size_t most_workers = most_in_flight + 56;
// httplib listens with a backlog of 5: of a dozen connections made at once, one then had its SYN
// dropped and came a second late. The service takes in all that a client has in flight.
constexpr int listen_backlog = static_cast<int>(most_workers);

// httplib's own pool starts all of its threads at once; this one starts `first`, and another
// only when all it has are busy, so that a stand-in serving a few requests at a time runs no
// more threads than it did before it took in 200.
class GrowingPool : public httplib::TaskQueue {
public:
    GrowingPool(std::size_t first, std::size_t most) : most_(most)
    {
        std::lock_guard lock(mutex_);
        while (workers_.size() < first)
            workers_.emplace_back([this] { work(); });
    }
    ~GrowingPool() override { shutdown(); }
    GrowingPool(const GrowingPool&) = delete;
    GrowingPool& operator=(const GrowingPool&) = delete;

    void enqueue(std::function<void()> job) override
    {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            if (idle_ < jobs_.size() && workers_.size() < most_ && !stopping_)
                workers_.emplace_back([this] { work(); });
        }
        wake_.notify_one();
    }

    // Lets the workers finish the jobs queued, then joins them.
    void shutdown() override
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
        workers_.clear();
    }

private:
    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (jobs_.empty())
                return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const std::size_t most_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;  // added to only before stopping_
    std::size_t idle_ = 0;              // workers waiting for a job
    bool stopping_ = false;
};

}  // namespace

TlsServer::TlsServer(const Options& options, const Handler& handler, HandshakeHold hold)
    : server_(options.server_cert.c_str(), options.server_key.c_str()), hold_(std::move(hold))
{
    if (hold_ && server_.is_valid())
        SSL_CTX_set_client_hello_cb(server_.ssl_context(), hold_handshake, this);
    // One request per connection, and a short wait for it, so stop() is never held up
    // by an idle connection.
    server_.set_keep_alive_max_count(1);
    server_.set_keep_alive_timeout(1);
    server_.new_task_queue = [] { return new GrowingPool(first_workers, most_workers); };
    // The only socket httplib makes with these options is the one it listens on.
    server_.set_socket_options([this](socket_t socket) {
        httplib::default_socket_options(socket);
        listening_socket_ = socket;
    });
    server_.Get(".*", handler);
    server_.Post(".*", handler);
}

TlsServer::~TlsServer()
{
    stop();
}

int TlsServer::hold_handshake(SSL*, int*, void* self)
{
    return static_cast<TlsServer*>(self)->hold_() ? SSL_CLIENT_HELLO_SUCCESS : SSL_CLIENT_HELLO_ERROR;
}

int TlsServer::start(int port)
{
    if (listener_.joinable() || !server_.is_valid())
        return 0;
    if (port == 0) {
        port = server_.bind_to_any_port("127.0.0.1");
    } else if (!server_.bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    // Listening again on a listening socket only sets its backlog anew.
    if (port <= 0 || ::listen(listening_socket_, listen_backlog) != 0)
        return 0;
    port_ = port;
    listener_ = std::thread([this] { listen(); });
    // stop() only takes effect once the server runs, so start() returns only then.
    while (!server_.is_running() && !listener_done_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return listener_done_ ? 0 : port;
}

void TlsServer::stop()
{
    server_.stop();
    if (listener_.joinable())
        listener_.join();
}

void TlsServer::listen()
{
    // Workers inherit this mask: a write to a connection the client has closed (or that a
    // stall shut) then fails with EPIPE instead of killing the process.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    server_.listen_after_bind();
    listener_done_ = true;
}

}  // namespace standin
