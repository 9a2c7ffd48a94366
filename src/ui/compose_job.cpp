// The window's one way of running a job: a thread of its own started at the press, the checks
// its values pass first, and the end that is shown however it ends. It works only on the values
// taken at the press and reaches the UI thread only through relays and queued calls. Here too
// the jobs of a single text and of going on with an unfinished one.
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>

#include <ctime>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "GUI.h"
#include "compose_queue.h"
#include "run_log.h"
#include "token_source.h"

namespace {

const std::string composition_failure = "音频合成出错：";

// check_format's message for a number outside its field's range, and the ranges it holds the
// fields to, as the form names them.
const std::string out_of_range = "请输入范围中整数！";
std::string range_of(const std::string& field)
{
    if (field == "speech_rate")
        return "语速的范围是 -500 到 500";
    if (field == "volume")
        return "音量的范围是 0 到 100";
    return {};
}

// The typed text as the queue's one item: the settings are stored once its parameter records are
// written, before it is sent, and its result is told as a single composition's, when it was sent.
class TypedTextObserver : public synthesis::QueueObserver {
public:
    using Ready = std::function<bool(const synthesis::ComposeParams&)>;
    using Tell = std::function<void(const synthesis::ResultReport&)>;
    TypedTextObserver(Ready ready, Tell tell) : ready_(std::move(ready)), tell_(std::move(tell)) {}

    bool ready_to_send(std::size_t /*index*/, const synthesis::ComposeParams& params) override
    {
        sent_ = ready_(params);
        return sent_;
    }

    void item_finished(std::size_t /*index*/, const synthesis::ItemOutcome& outcome) override
    {
        if (sent_)
            tell_(outcome.report);
    }

private:
    Ready ready_;
    Tell tell_;
    bool sent_ = false;
};

// A number out of range is told which field it is in and what that field takes; the first line
// stays the check's own message, closed by the "！" the window gives every dialog's end.
std::string shown_refusal(const synthesis::Refusal& refusal)
{
    const std::string range = refusal.text == out_of_range ? range_of(refusal.field) : std::string();
    return range.empty() ? refusal.text : refusal.text + "！\n" + range;
}

std::tm local_time_of(const QDateTime& moment)
{
    std::tm local{};
    local.tm_year = moment.date().year() - 1900;
    local.tm_mon = moment.date().month() - 1;
    local.tm_mday = moment.date().day();
    local.tm_hour = moment.time().hour();
    local.tm_min = moment.time().minute();
    local.tm_sec = moment.time().second();
    return local;
}

}  // namespace

std::string MainUi::check_format(const std::string& text, FieldKind kind)
{
    return synthesis::check_format(text, kind);
}

std::string MainUi::get_now_time()
{
    return synthesis::get_now_time();
}

std::string MainUi::get_now_time(const QDateTime& moment)
{
    return synthesis::get_now_time(local_time_of(moment));
}

void MainUi::start_compose()
{
    batch_panel->show_rows(0);  // an earlier batch's list says nothing of this text
    start_job({synthesis::first_refusal, std::bind_front(&MainUi::compose, this), composition_failure});
}

// As a press of "音频合成", with the form's appkey and token and the job's own settings.
void MainUi::start_resume(const std::filesystem::path& job)
{
    if (job.empty() || !compose_voice_button->isEnabled())
        return;
    batch_panel->show_rows(0);
    start_job({synthesis::first_setting_refusal, std::bind_front(&MainUi::resume, this, job), composition_failure});
}

void MainUi::start_job(const Job& job)
{
    show_job_running(true);
    const FormValues values = take_form_values();
    // The button stayed disabled until the previous job ended, so this join returns at once.
    if (thread.joinable())
        thread.join();
    control_ = new_composition_control();
    try {
        thread = std::thread([this, job, values, control = control_, source = access_key_button->token_source()] {
            run_job(job, values, *control, source.get());
        });
    } catch (const std::system_error& failure) {
        const std::string text = job.failure + failure.what();
        run_log::warning(text);
        show_job_ended();
        warning_box_kong(QString::fromStdString(text));
    }
}

// The job's end is shown however it ends; a failure that escapes it is told, not lost.
void MainUi::run_job(const Job& job, FormValues values, synthesis::CompositionControl& control,
                     synthesis::TokenSource* token_source)
{
    const auto end_job = qScopeGuard([this] {
        QMetaObject::invokeMethod(
            this, [this] { show_job_ended(); }, Qt::QueuedConnection);
    });
    try {
        if (passes_checks(values, job.checks, token_source))
            job.body(values, control, token_source);
    } catch (const std::exception& failure) {
        const std::string text = job.failure + failure.what();
        relay_dialog(&MainUi::warning_box_kong, text);
        run_log::warning(text);
    }
}

// The checks in their fixed order; the first that fails shows its dialog and ends the job.
// With an AccessKey the token comes from it first, so the field may be empty.
bool MainUi::passes_checks(FormValues& values, Checks checks, synthesis::TokenSource* token_source)
{
    if (token_source && !take_access_key_token(*token_source, values.token))
        return false;
    const std::optional<synthesis::Refusal> refusal = checks(values);
    if (refusal)
        relay_refusal(*refusal);
    return !refusal;
}

bool MainUi::take_access_key_token(synthesis::TokenSource& source, std::string& token)
{
    const synthesis::TokenAnswer answer = source.token(config_);
    if (!answer.token) {
        const std::string text = "用 AccessKey 获取 token 失败：" + answer.failure;
        relay_dialog(&MainUi::warning_box_kong, text);
        run_log::warning(text);
        return false;
    }
    run_log::info("token 由 AccessKey 获取");
    token = answer.token->id;
    QMetaObject::invokeMethod(
        this, [this, shown = QString::fromStdString(token)] { right_bar_widget_token_input->setText(shown); },
        Qt::QueuedConnection);
    return true;
}

void MainUi::relay_refusal(const synthesis::Refusal& refusal)
{
    const bool missing = refusal.kind == synthesis::Refusal::Kind::missing_field;
    relay_dialog(missing ? &MainUi::warning_box : &MainUi::warning_box_kong,
                 missing ? refusal.text : shown_refusal(refusal));
}

// The typed text: its parameter records, the settings, then the synthesis.
void MainUi::compose(const FormValues& values, synthesis::CompositionControl& control,
                     synthesis::TokenSource* token_source)
{
    synthesis::ComposeParams params = synthesis::params_for(values, get_now_time());
    params.token_source = token_source;  // renews the token during the composition
    compose_voice_(params, values, control);
}

// The form values go to the settings file before the synthesis; nothing is sent when they cannot.
bool MainUi::store_settings(const FormValues& values, const synthesis::ComposeParams& params)
{
    if (const std::optional<std::string> failure = write_voice_info_json(
            values.appkey, values.token, params.speech_rate, params.volume, values.format, values.voice_name)) {
        relay_dialog(&MainUi::warning_box_kong, "设置无法保存到voice_data.json（" + *failure + "），未进行音频合成");
        run_log::warning("写入json文件信息失败：" + *failure);
        return false;
    }
    run_log::info("写入json文件信息成功");
    return true;
}

// Composed as a batch and the command line compose: the queue writes the parameter records and
// sends the text; a settings file that cannot be written ends the item unsent.
void MainUi::compose_voice_(const synthesis::ComposeParams& params, const FormValues& values,
                            synthesis::CompositionControl& control)
{
    TypedTextObserver observer(
        [this, &values](const synthesis::ComposeParams& logged) { return store_settings(values, logged); },
        std::bind_front(&MainUi::tell_report, this));
    const std::vector<synthesis::QueueItem> text{{{}, params.text, params.file_name}};
    const std::vector<synthesis::ItemOutcome> outcomes =
        synthesis::compose_queue(text, params, values.voice_name, config_, control, observer);
    show_result_later(outcomes.front().result);
}

// The job's own settings; the form's only give the appkey and the token.
void MainUi::resume(const std::filesystem::path& job, const FormValues& values, synthesis::CompositionControl& control,
                    synthesis::TokenSource* token_source)
{
    show_result_later(synthesis::resume_and_report(job, values.appkey, values.token, config_, control,
                                                   std::bind_front(&MainUi::tell_report, this), token_source));
}

// A composition that can go on says so with a button of its own; any other is told as before.
void MainUi::tell_report(const synthesis::ResultReport& report)
{
    if (report.job_file.empty())
        return relay_dialog(&MainUi::warning_box_kong, report.dialog);
    relay_to_ui([this, shown = QString::fromStdString(report.dialog), job = report.job_file] {
        result_row->ask_to_go_on(shown, job);
    });
}

void MainUi::show_result_later(const synthesis::ComposeResult& result)
{
    QMetaObject::invokeMethod(
        this, [this, result] { result_row->show_result(result); }, Qt::QueuedConnection);
}

void MainUi::relay_dialog(void (MainUi::*dialog)(const QString&), const std::string& text)
{
    relay_to_ui([this, dialog, shown = QString::fromStdString(text)] { (this->*dialog)(shown); });
}

void MainUi::relay_to_ui(std::function<void()> show)
{
    auto* relay = new ::message;
    relay->moveToThread(QCoreApplication::instance()->thread());
    // Released on the UI thread, and only once its thread has finished.
    connect(relay, &QThread::finished, relay, &QObject::deleteLater);
    connect(relay, &::message::signal, this, std::move(show), Qt::QueuedConnection);
    message = relay;
    relay->start();
}

void MainUi::warning_box(const QString& field)
{
    QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("未填写") + field + QStringLiteral("！"));
}

void MainUi::warning_box_kong(const QString& text)
{
    QMessageBox::warning(this, QStringLiteral("Warning"), text + QStringLiteral("！"));
}
