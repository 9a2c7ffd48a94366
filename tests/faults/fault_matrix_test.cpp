// Every step of a composition against every kind of fault the network can bring, driven
// through the window: each row must end in its dialog and records, leave no incomplete audio
// file, and never show the token.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "GUI.h"
#include "run_log.h"
#include "service_fixture.h"
#include "stdout_capture.h"
#include "ui_fixture.h"  // from tests/ui
#include "voice_table.h"

using namespace std::chrono_literals;
using standin::Fault;
using standin::FaultKind;
using standin::Step;

namespace {

constexpr char token[] = "demo-token";
constexpr char short_text[] = "你好，世界。";

// stopped_at_close: the window closed mid-task, which stopped at its bound. The program shows no
// dialog then; the test's event loop still runs and shows the cancellation's.
enum class Outcome { success, network_fail, synthesis_fail, not_commercial, cancelled, stopped_at_close };

// What a row may change before the composition starts.
struct RowSetup {
    test_support::LiveService& live;
    synthesis::ClientConfig& config;
    const std::filesystem::path& dir;
    std::string dialog_part;                       // a text the dialog must hold, besides its outcome's form
    std::function<void(MainUi&)> while_composing;  // done once the compose button has been pressed
};

struct Row {
    const char* name;
    const char* voice;  // display name
    Outcome expected;
    std::function<void(RowSetup&)> setup;
};

// A row whose fault is a stall gives up after 2 s of silence instead of the usual minute, and
// one whose fault is a trickle after a rate window of 2 s instead of 30.
std::function<void(RowSetup&)> fault_at(Step step, Fault fault, std::string dialog_part = {})
{
    return [step, fault, dialog_part](RowSetup& s) {
        s.live.service().add_fault(step, fault);
        if (fault.kind == FaultKind::stall)
            s.config.http.stall_timeout_s = 2;
        if (fault.kind == FaultKind::trickle)
            s.config.http.rate_window_s = 2;
        s.dialog_part = dialog_part;
    };
}

// Where a redirect of the service points: a plain http server, or a second https server of
// another port. Either records everything that reaches it.
class OtherOrigin {
public:
    virtual ~OtherOrigin() = default;
    virtual std::string origin() const = 0;
    virtual std::string received() const = 0;  // every request's line, headers and body
};

class PlainOrigin final : public OtherOrigin {
public:
    PlainOrigin()
    {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response&) { record(req); });
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response&) { record(req); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~PlainOrigin() override
    {
        server_.stop();
        listener_.join();
    }
    std::string origin() const override { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string received() const override
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void record(const httplib::Request& req)
    {
        std::lock_guard lock(mutex_);
        received_ += req.method + " " + req.target + "\n" + req.body + "\n";
        for (const auto& [name, value] : req.headers)
            received_ += name + ": " + value + "\n";
    }
    httplib::Server server_;
    int port_ = 0;
    std::thread listener_;
    mutable std::mutex mutex_;
    std::string received_;
};

class HttpsOrigin final : public OtherOrigin {
public:
    explicit HttpsOrigin(const standin::Pki& pki) : service_(options_for(pki))
    {
        if (service_.start() == 0)
            throw std::runtime_error("the other origin did not start");
    }
    std::string origin() const override { return service_.base_url(); }
    std::string received() const override
    {
        std::string text;
        for (const auto& request : service_.requests()) {
            text += request.method + " " + request.path + "?" + request.raw_query + "\n" + request.body + "\n";
            for (const auto& [name, value] : request.headers)
                text += name + ": " + value + "\n";
        }
        return text;
    }

private:
    static standin::Options options_for(const standin::Pki& pki)
    {
        standin::Options options;
        options.server_cert = pki.server_cert;
        options.server_key = pki.server_key;
        return options;
    }
    standin::Service service_;
};

std::unique_ptr<OtherOrigin> other_origin;

enum class Elsewhere { plain_http, other_https_host };

// A 3xx to the same path at another origin, with the dialog naming what was refused.
std::function<void(RowSetup&)> redirect_elsewhere(Step step, int status, Elsewhere where, std::string dialog_part)
{
    return [=](RowSetup& s) {
        if (where == Elsewhere::plain_http)
            other_origin = std::make_unique<PlainOrigin>();
        else
            other_origin = std::make_unique<HttpsOrigin>(s.live.pki());
        s.live.service().set_other_origin(other_origin->origin());
        s.live.service().add_fault(step, {FaultKind::redirect_elsewhere, status, 0ms, -1});
        s.dialog_part = dialog_part;
    };
}

// The cancel pressed once the stalled request has reached the service; the stall outlasts
// every time-out, so only the cancel ends it.
std::function<void(RowSetup&)> cancel_during_stall(Step step)
{
    return [step](RowSetup& s) {
        s.live.service().add_fault(step, {FaultKind::stall, 200, 10min, -1});
        s.config.http.stall_timeout_s = 600;
        s.while_composing = [&service = s.live.service(), step](MainUi& window) {
            QTRY_VERIFY_WITH_TIMEOUT(!service.requests(step).empty(), 30000);
            QTest::mouseClick(window.cancel_compose_button, Qt::LeftButton);
        };
    };
}

// The window closes while the task's polls never end; its bound, shortened here, stops the task.
std::function<void(RowSetup&)> close_during_endless_polls()
{
    return [](RowSetup& s) {
        s.live.service().set_running_polls(1000000);
        s.while_composing = [&service = s.live.service()](MainUi& window) {
            QTRY_VERIFY_WITH_TIMEOUT(service.requests(Step::long_poll).size() >= 2, 30000);
            window.closed_window_task_limit = 500ms;
            window.close();
            window.wait_for_job();
        };
    };
}

// A second server whose certificate the client must refuse: signed by a CA it does not trust,
// or by a trusted CA but for another host name.
struct BadServer {
    standin::Pki pki;
    standin::Service service;

    BadServer(const std::filesystem::path& dir, std::vector<std::string> names)
        : pki(standin::make_pki(dir, std::move(names))), service(options_for(pki))
    {
        if (service.start() == 0)
            throw std::runtime_error("the second server did not start");
    }

    static standin::Options options_for(const standin::Pki& pki)
    {
        standin::Options options;
        options.server_cert = pki.server_cert;
        options.server_key = pki.server_key;
        return options;
    }
};

std::optional<BadServer> bad_server;

enum class Certificate { other_ca, other_host };
enum class Target { probe, gateway };

std::function<void(RowSetup&)> bad_certificate(Certificate certificate, Target target)
{
    return [certificate, target](RowSetup& s) {
        const bool other_host = certificate == Certificate::other_host;
        bad_server.emplace(s.dir / "bad-pki",
                           other_host ? std::vector<std::string>{"localhost"} : std::vector<std::string>{"127.0.0.1"});
        if (other_host) {
            // Trust both CAs, so that only the host name is wrong.
            const auto bundle = s.dir / "bundle.pem";
            test_support::write_file(bundle, test_support::read_file(s.config.http.ca_file) +
                                                 test_support::read_file(bad_server->pki.ca_cert));
            s.config.http.ca_file = bundle.string();
        }
        if (target == Target::probe)
            s.config.probe_url = bad_server->service.base_url() + "/";
        else
            s.config.gateway_host = bad_server->service.host();
    };
}

std::function<void(RowSetup&)> refused(Target target)
{
    return [target](RowSetup& s) {
        if (target == Target::probe)
            s.config.probe_url = "https://127.0.0.1:1/";
        else
            s.config.gateway_host = "127.0.0.1:1";
    };
}

const Fault drop{FaultKind::drop, 200, 0ms, -1};
const Fault stall{FaultKind::stall, 200, 4s, -1};
const Fault server_error{FaultKind::status, 503, 0ms, -1};
const Fault cut{FaultKind::cut_body, 200, 0ms, -1};
const Fault loop{FaultKind::redirect_loop, 302, 0ms, -1};
const Fault ftp{FaultKind::redirect_to_ftp, 302, 0ms, -1};
const Fault huge{FaultKind::huge_body, 500, 0ms, -1};
const Fault not_json{FaultKind::not_json, 200, 0ms, -1};

constexpr char ordinary[] = "小云";
constexpr char commercial[] = "艾媛(商用)";

const std::vector<Row>& rows()
{
    using O = Outcome;
    static const std::vector<Row> table = {
        // Connectivity probe: only a 200 counts as online.
        {"probe refused", ordinary, O::network_fail, refused(Target::probe)},
        {"probe reset mid-body", ordinary, O::success, fault_at(Step::probe, drop)},
        {"probe stall", ordinary, O::network_fail, fault_at(Step::probe, stall)},
        {"probe 5xx", ordinary, O::network_fail, fault_at(Step::probe, server_error)},
        {"probe body cut short", ordinary, O::success, fault_at(Step::probe, cut)},
        {"probe other CA", ordinary, O::network_fail, bad_certificate(Certificate::other_ca, Target::probe)},
        {"probe other host name", ordinary, O::network_fail, bad_certificate(Certificate::other_host, Target::probe)},
        {"probe redirect loop", ordinary, O::network_fail, fault_at(Step::probe, loop)},
        {"probe redirect to ftp", ordinary, O::network_fail, fault_at(Step::probe, ftp)},
        {"probe 10 MB error", ordinary, O::network_fail, fault_at(Step::probe, huge)},
        // Token probe: no answer is a failure; any status but 400 lets the composition go on.
        {"token probe refused", ordinary, O::synthesis_fail, refused(Target::gateway)},
        {"token probe reset mid-body", ordinary, O::success, fault_at(Step::token_probe, drop)},
        {"token probe stall", ordinary, O::synthesis_fail, fault_at(Step::token_probe, stall)},
        {"token probe 5xx", ordinary, O::success, fault_at(Step::token_probe, server_error)},
        {"token probe body cut short", ordinary, O::success, fault_at(Step::token_probe, cut)},
        {"gateway other CA", ordinary, O::synthesis_fail, bad_certificate(Certificate::other_ca, Target::gateway)},
        {"gateway other host name", ordinary, O::synthesis_fail,
         bad_certificate(Certificate::other_host, Target::gateway)},
        {"token probe redirect loop", ordinary, O::success, fault_at(Step::token_probe, loop)},
        {"token probe redirect to ftp", ordinary, O::success, fault_at(Step::token_probe, ftp)},
        {"token probe 10 MB error", ordinary, O::success, fault_at(Step::token_probe, huge)},
        // Synthesis request: its status decides; its body is not kept.
        {"synthesis reset mid-body", ordinary, O::success, fault_at(Step::synthesis_check, drop)},
        {"synthesis stall", ordinary, O::synthesis_fail, fault_at(Step::synthesis_check, stall)},
        {"synthesis 5xx", ordinary, O::synthesis_fail, fault_at(Step::synthesis_check, server_error)},
        {"synthesis body cut short", ordinary, O::success, fault_at(Step::synthesis_check, cut)},
        {"synthesis redirect loop", ordinary, O::synthesis_fail, fault_at(Step::synthesis_check, loop)},
        {"synthesis redirect to ftp", ordinary, O::synthesis_fail, fault_at(Step::synthesis_check, ftp)},
        {"synthesis 10 MB error", ordinary, O::synthesis_fail, fault_at(Step::synthesis_check, huge)},
        // Its download: anything short of a whole body fails and leaves no file.
        {"download reset mid-body", ordinary, O::synthesis_fail, fault_at(Step::synthesis_download, drop)},
        {"download stall", ordinary, O::synthesis_fail, fault_at(Step::synthesis_download, stall)},
        {"download 5xx", ordinary, O::synthesis_fail, fault_at(Step::synthesis_download, server_error)},
        {"download body cut short", ordinary, O::synthesis_fail, fault_at(Step::synthesis_download, cut)},
        {"download redirect loop", ordinary, O::synthesis_fail, fault_at(Step::synthesis_download, loop)},
        {"download redirect to ftp", ordinary, O::synthesis_fail, fault_at(Step::synthesis_download, ftp)},
        {"download 10 MB error", ordinary, O::synthesis_fail, fault_at(Step::synthesis_download, huge)},
        // Long-text submission: a refusal means no long-text service; anything else is a failure.
        {"submission refused 403", commercial, O::not_commercial,
         fault_at(Step::long_submit, {FaultKind::status, 403, 0ms, -1})},
        {"submission reset mid-body", commercial, O::synthesis_fail, fault_at(Step::long_submit, drop)},
        {"submission stall", commercial, O::synthesis_fail, fault_at(Step::long_submit, stall)},
        {"submission 5xx", commercial, O::synthesis_fail, fault_at(Step::long_submit, server_error)},
        {"submission body cut short", commercial, O::synthesis_fail, fault_at(Step::long_submit, cut)},
        {"submission redirect loop", commercial, O::synthesis_fail, fault_at(Step::long_submit, loop)},
        {"submission redirect to ftp", commercial, O::synthesis_fail, fault_at(Step::long_submit, ftp)},
        {"submission 10 MB error", commercial, O::synthesis_fail, fault_at(Step::long_submit, huge)},
        {"submission not JSON", commercial, O::synthesis_fail, fault_at(Step::long_submit, not_json)},
        // Polls: a fault on every poll ends the task after three, or at once for an unusable answer.
        {"poll reset mid-body", commercial, O::synthesis_fail, fault_at(Step::long_poll, drop)},
        {"poll stall", commercial, O::synthesis_fail, fault_at(Step::long_poll, stall)},
        {"poll 5xx", commercial, O::synthesis_fail, fault_at(Step::long_poll, server_error)},
        {"poll body cut short", commercial, O::synthesis_fail, fault_at(Step::long_poll, cut)},
        {"poll redirect loop", commercial, O::synthesis_fail, fault_at(Step::long_poll, loop)},
        {"poll redirect to ftp", commercial, O::synthesis_fail, fault_at(Step::long_poll, ftp)},
        {"poll 10 MB error", commercial, O::synthesis_fail, fault_at(Step::long_poll, huge)},
        {"poll not JSON", commercial, O::synthesis_fail, fault_at(Step::long_poll, not_json)},
        // The task's audio: tested, then fetched and saved like a synthesis.
        {"audio check reset mid-body", commercial, O::success, fault_at(Step::audio_check, drop)},
        {"audio check stall", commercial, O::synthesis_fail, fault_at(Step::audio_check, stall)},
        {"audio check 5xx", commercial, O::synthesis_fail, fault_at(Step::audio_check, server_error)},
        {"audio check redirect loop", commercial, O::synthesis_fail, fault_at(Step::audio_check, loop)},
        {"audio check redirect to ftp", commercial, O::synthesis_fail, fault_at(Step::audio_check, ftp)},
        {"audio check 10 MB error", commercial, O::synthesis_fail, fault_at(Step::audio_check, huge)},
        {"audio download reset mid-body", commercial, O::synthesis_fail, fault_at(Step::audio_download, drop)},
        {"audio download stall", commercial, O::synthesis_fail, fault_at(Step::audio_download, stall)},
        {"audio download 5xx", commercial, O::synthesis_fail, fault_at(Step::audio_download, server_error)},
        {"audio download body cut short", commercial, O::synthesis_fail, fault_at(Step::audio_download, cut)},
        {"audio download redirect loop", commercial, O::synthesis_fail, fault_at(Step::audio_download, loop)},
        {"audio download 10 MB error", commercial, O::synthesis_fail, fault_at(Step::audio_download, huge)},
        // Redirects: the submission follows none, and no request follows one to plain http;
        // the other origin receives nothing that holds the token.
        {"submission redirect to http", commercial, O::synthesis_fail,
         redirect_elsewhere(Step::long_submit, 307, Elsewhere::plain_http, "状态码 307")},
        {"submission redirect to another host", commercial, O::synthesis_fail,
         redirect_elsewhere(Step::long_submit, 308, Elsewhere::other_https_host, "状态码 308")},
        {"token probe redirect to http", ordinary, O::success,
         redirect_elsewhere(Step::token_probe, 302, Elsewhere::plain_http, {})},
        {"synthesis redirect to http", ordinary, O::synthesis_fail,
         redirect_elsewhere(Step::synthesis_check, 302, Elsewhere::plain_http, "非 https")},
        {"poll redirect to http", commercial, O::synthesis_fail,
         redirect_elsewhere(Step::long_poll, 302, Elsewhere::plain_http, "非 https")},
        // Bounds that no real answer reaches.
        {"download trickle", ordinary, O::synthesis_fail,
         fault_at(Step::synthesis_download, {FaultKind::trickle, 200, 0ms, -1}, "服务器响应过慢")},
        {"download endless body", ordinary, O::synthesis_fail,
         fault_at(Step::synthesis_download, {FaultKind::endless_body, 200, 0ms, -1}, "音频大于 64 MB")},
        {"download 1 GB Content-Length", ordinary, O::synthesis_fail,
         fault_at(Step::synthesis_download, {FaultKind::huge_length, 200, 0ms, -1}, "音频大于 64 MB")},
        {"poll trickle", commercial, O::synthesis_fail,
         fault_at(Step::long_poll, {FaultKind::trickle, 200, 0ms, -1}, "服务器响应过慢")},
        {"poll endless body", commercial, O::synthesis_fail,
         fault_at(Step::long_poll, {FaultKind::endless_body, 200, 0ms, -1}, "大于 1 MB")},
        {"download header too large", ordinary, O::synthesis_fail,
         fault_at(Step::synthesis_download, {FaultKind::huge_header, 200, 0ms, -1}, "头部过长")},
        // Answers that are no audio of the asked format.
        {"download 204", ordinary, O::synthesis_fail,
         fault_at(Step::synthesis_download, {FaultKind::no_content, 204, 0ms, -1}, "204")},
        {"download empty 200", ordinary, O::synthesis_fail,
         fault_at(Step::synthesis_download, {FaultKind::empty_body, 200, 0ms, -1}, "为空")},
        {"download 8-byte 206", ordinary, O::synthesis_fail,
         fault_at(Step::synthesis_download, {FaultKind::partial_content, 206, 0ms, -1}, "206")},
        {"download HTML page", ordinary, O::synthesis_fail, fault_at(Step::synthesis_download, not_json, "text/html")},
        {"audio download HTML page", commercial, O::synthesis_fail,
         fault_at(Step::audio_download, not_json, "text/html")},
        {"audio download no audio bytes", commercial, O::synthesis_fail,
         fault_at(Step::audio_download, {FaultKind::foreign_bytes, 200, 0ms, -1}, "不是 wav 音频")},
        // The cancel gives up the request in flight.
        {"cancel during a stalled download", ordinary, O::cancelled, cancel_during_stall(Step::synthesis_download)},
        {"cancel during a stalled poll", commercial, O::cancelled, cancel_during_stall(Step::long_poll)},
        {"window closed during endless polls", commercial, O::stopped_at_close, close_during_endless_polls()},
        // A message of the service's own of 900 KB: the dialog shows its start.
        {"synthesis 900 KB message", ordinary, O::synthesis_fail,
         fault_at(Step::synthesis_check, {FaultKind::status, 500, 0ms, -1, std::string(900 * 1024, 'm')}, "m…")},
        // Local state: the audio folder's name taken by a file.
        {"audio folder is a file", ordinary, O::synthesis_fail,
         [](RowSetup& s) { test_support::write_file(s.dir / "audioFiles", "not a folder"); }},
        {"audio folder is a file, long text", commercial, O::synthesis_fail,
         [](RowSetup& s) { test_support::write_file(s.dir / "audioFiles", "not a folder"); }},
    };
    return table;
}

bool dialog_matches(Outcome expected, const QString& text)
{
    switch (expected) {
    case Outcome::success:
        return text.section(QLatin1Char('\n'), 0, 0) == QStringLiteral("音频合成成功！");
    case Outcome::network_fail:  // the reason on a second line
        return text.startsWith(QStringLiteral("未连接网络，请连接后重试！\n")) && text.endsWith(QStringLiteral("！")) &&
               !text.contains(QStringLiteral("\n！"));
    case Outcome::not_commercial:
        return text == QStringLiteral("未开通长文本语音合成商用，请开通后后使用！（非免费）！");
    case Outcome::synthesis_fail:
        return text.startsWith(QStringLiteral("音频合成失败：")) && text.endsWith(QStringLiteral("！")) &&
               text.size() > 10;
    case Outcome::cancelled:
    case Outcome::stopped_at_close:
        return text == QStringLiteral("已取消，已保存 0 个文件！");
    }
    return false;
}

// The audio the stand-in speaks the short text with for the form's voice, rate and volume; a
// long-text task has no rate or volume and speaks at the service's defaults.
std::string spoken_audio(const MainUi& window, const char* voice)
{
    const std::string id = voice_id(voice);
    if (std::string_view(voice) == commercial)
        return standin::Service::audio_for(short_text, "wav", id);
    return standin::Service::audio_for(short_text, "wav", id, window.right_bar_widget_speech_rate_input->text().toInt(),
                                       window.right_bar_widget_volume_input->text().toInt());
}
}  // namespace

class FaultMatrix : public QObject {
    Q_OBJECT
private slots:
    void every_fault_ends_plainly_data();
    void every_fault_ends_plainly();
};

void FaultMatrix::every_fault_ends_plainly_data()
{
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < rows().size(); ++i)
        QTest::newRow(rows()[i].name) << static_cast<int>(i);
}

void FaultMatrix::every_fault_ends_plainly()
{
    QFETCH(int, row);
    const Row& r = rows()[static_cast<std::size_t>(row)];

    test_support::TempWorkDir dir;
    test_support::LiveService live(dir.path() / "pki");
    QVERIFY(!run_log::open());
    auto config = live.config();
    RowSetup setup{live, config, dir.path(), {}, {}};
    r.setup(setup);

    ui_test::DialogCloser dialogs;
    test_support::StdoutCapture out(dir.path() / "stdout.txt");
    std::string whole;
    {
        MainUi window(config);
        window.show();
        window.right_bar_widget_appkey_input->setText("demo-appkey");
        window.right_bar_widget_token_input->setText(token);
        window.right_bar_widget_text_input->setPlainText(short_text);
        window.right_bar_widget_voice_input->setCurrentText(r.voice);
        window.right_bar_widget_format_input->setCurrentText("wav");
        whole = spoken_audio(window, r.voice);
        QTest::mouseClick(window.compose_voice_button, Qt::LeftButton);
        if (setup.while_composing)
            setup.while_composing(window);
        QTRY_VERIFY_WITH_TIMEOUT(window.compose_voice_button->isEnabled() && !dialogs.seen.empty(), 90000);
        QTest::qWait(50);
    }
    const std::string printed = out.text();
    bad_server.reset();
    const std::string elsewhere = other_origin ? other_origin->received() : std::string();
    other_origin.reset();
    run_log::close();

    if (r.expected == Outcome::stopped_at_close) {
        // Closing during the composition asks first; the closer's answer is the default, to wait.
        QVERIFY(!dialogs.seen.empty());
        QCOMPARE(dialogs.seen.front().text.section('\n', 0, 0), QStringLiteral("音频合成尚未完成，现在关闭窗口吗？"));
        dialogs.seen.erase(dialogs.seen.begin());
    }
    QCOMPARE(dialogs.seen.size(), std::size_t{1});
    QVERIFY2(dialog_matches(r.expected, dialogs.seen[0].text), qPrintable(dialogs.seen[0].text));
    QVERIFY2(dialogs.seen[0].text.contains(QString::fromStdString(setup.dialog_part)),
             qPrintable(dialogs.seen[0].text));
    QVERIFY2(dialogs.seen[0].text.size() <= 400, "a dialog no taller than the screen");
    QVERIFY2(elsewhere.find(token) == std::string::npos, ("the token reached the other origin: " + elsewhere).c_str());

    const std::string log = test_support::read_file(dir.path() / run_log::file_name);
    const auto records = ui_test::records_of(log);
    const bool warned = std::any_of(records.begin(), records.end(),
                                    [](const auto& record) { return record.level == QStringLiteral("WARNING"); });
    QCOMPARE(warned, r.expected != Outcome::success && r.expected != Outcome::cancelled);
    if (r.expected == Outcome::stopped_at_close) {
        const QStringList messages = ui_test::messages(records);
        QVERIFY(messages.contains(QStringLiteral("程序结束前等待长文本任务已达时限，任务仍未完成，已停止")));
        QVERIFY(messages.contains(QStringLiteral("cancelled")));
    }

    QVERIFY2(log.find(token) == std::string::npos, "the token reached the run log");
    QVERIFY2(printed.find(token) == std::string::npos, "the token reached standard output");

    std::error_code error;
    if (std::filesystem::is_directory(dir.path() / "audioFiles"))
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "audioFiles", error)) {
            const std::string name = entry.path().filename().string();
            QVERIFY2(!name.starts_with("."), name.c_str());
            QVERIFY2(test_support::read_file(entry.path()) == whole, ("incomplete audio file " + name).c_str());
        }
}

QTEST_MAIN(FaultMatrix)
#include "fault_matrix_test.moc"
