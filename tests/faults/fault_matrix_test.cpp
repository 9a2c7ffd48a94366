// Every step of a composition against every kind of fault the network can bring, driven
// through the window: each row must end in its dialog and records, leave no incomplete audio
// file, and never show the token.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "GUI.h"
#include "run_log.h"
#include "service_fixture.h"
#include "ui_fixture.h"  // from tests/ui
#include "voice_table.h"

using namespace std::chrono_literals;
using standin::Fault;
using standin::FaultKind;
using standin::Step;

namespace {

constexpr char token[] = "demo-token";
constexpr char short_text[] = "你好，世界。";

enum class Outcome { success, network_fail, synthesis_fail, not_commercial };

// What a row may change before the composition starts.
struct RowSetup {
    test_support::LiveService& live;
    synthesis::ClientConfig& config;
    const std::filesystem::path& dir;
};

struct Row {
    const char* name;
    const char* voice;  // display name
    Outcome expected;
    std::function<void(RowSetup&)> setup;
};

// A row whose fault is a stall gives up after 2 s of silence instead of the usual minute.
std::function<void(RowSetup&)> fault_at(Step step, Fault fault)
{
    return [step, fault](RowSetup& s) {
        s.live.service().add_fault(step, fault);
        if (fault.kind == FaultKind::stall)
            s.config.http.stall_timeout_s = 2;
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
        bad_server.emplace(s.dir / "bad-pki", other_host ? std::vector<std::string>{"localhost"}
                                                         : std::vector<std::string>{"127.0.0.1"});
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
    case Outcome::success: return text == QStringLiteral("音频合成成功！");
    case Outcome::network_fail:  // the reason on a second line
        return text.startsWith(QStringLiteral("未连接网络，请连接后重试！\n")) && text.endsWith(QStringLiteral("！")) &&
               !text.contains(QStringLiteral("\n！"));
    case Outcome::not_commercial: return text == QStringLiteral("未开通长文本语音合成商用，请开通后后使用！（非免费）！");
    case Outcome::synthesis_fail:
        return text.startsWith(QStringLiteral("音频合成失败：")) && text.endsWith(QStringLiteral("！")) &&
               text.size() > 10;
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

// Standard output of the process, collected in a file for the time of one row.
class StdoutCapture {
public:
    explicit StdoutCapture(const std::filesystem::path& file) : path_(file)
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutCapture() { restore(); }
    std::string text()
    {
        restore();
        return test_support::read_file(path_);
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::filesystem::path path_;
    int saved_ = -1;
};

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
    RowSetup setup{live, config, dir.path()};
    r.setup(setup);

    ui_test::DialogCloser dialogs;
    StdoutCapture out(dir.path() / "stdout.txt");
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
        QTRY_VERIFY_WITH_TIMEOUT(window.compose_voice_button->isEnabled() && !dialogs.seen.empty(), 90000);
        QTest::qWait(50);
    }
    const std::string printed = out.text();
    bad_server.reset();
    run_log::close();

    QCOMPARE(dialogs.seen.size(), std::size_t{1});
    QVERIFY2(dialog_matches(r.expected, dialogs.seen[0].text), qPrintable(dialogs.seen[0].text));

    const std::string log = test_support::read_file(dir.path() / run_log::file_name);
    const auto records = ui_test::records_of(log);
    const bool warned = std::any_of(records.begin(), records.end(),
                                    [](const auto& record) { return record.level == QStringLiteral("WARNING"); });
    QCOMPARE(warned, r.expected != Outcome::success);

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
