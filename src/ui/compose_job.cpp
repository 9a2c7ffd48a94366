// The compose job: it runs on a thread of its own, works only on the values taken at the
// press, and reaches the UI thread only through relays and queued calls.
#include <QCoreApplication>
#include <QMessageBox>
#include <QScopeGuard>

#include <exception>
#include <optional>
#include <system_error>

#include "GUI.h"
#include "run_log.h"
#include "voice_table.h"
#include "voiceComposeByUrl.h"

namespace {

// The same for every token, so the log tells nothing about it.
constexpr char token_mask[] = "******";

struct ResultReport {
    std::string dialog;
    bool warning;
    std::string record;
};

ResultReport report_for(const synthesis::ComposeResult& result)
{
    namespace outcome = synthesis::result;
    if (result.value == outcome::success)
        return {"音频合成成功", false, "音频合成成功"};
    if (result.value == outcome::network_fail)
        return {"未连接网络，请连接后重试", true, "网络未连接"};
    if (result.value == outcome::token_expired)
        return {"token过期,请重新到阿里云粘贴token后充重试", true, "token过期"};
    if (result.value == outcome::not_commercial)
        return {"未开通长文本语音合成商用，请开通后后使用！（非免费）", true, "未开通商用"};
    if (result.value == outcome::cancelled) {
        const std::string stopped = "已取消，已保存 " + std::to_string(result.saved) + " 个文件";
        return {stopped, false, stopped};
    }
    // "synthesis fail": the reason says what was saved and what went wrong first.
    const std::string failure = "音频合成失败：" + result.reason;
    return {failure, true, failure};
}

void log_parameters(const synthesis::ComposeParams& params, const std::string& voice_name)
{
    run_log::info("appkey = " + params.appkey);
    run_log::info(std::string("token = ") + token_mask);
    run_log::info("speech_rate = " + std::to_string(params.speech_rate));
    run_log::info("volume = " + std::to_string(params.volume));
    run_log::info("file_name = " + params.file_name);
    run_log::info("text = " + params.text);
    run_log::info("format = " + params.format);
    run_log::info("voice = " + voice_name + "__" + params.voice);
    run_log::info("参数填写完毕");
}

}  // namespace

void MainUi::start_compose()
{
    show_job_running(true);
    const FormValues values = take_form_values();
    // The button stayed disabled until the previous job ended, so this join returns at once.
    if (thread.joinable())
        thread.join();
    control_ = new_composition_control();
    try {
        thread = std::thread([this, values, control = control_] { compose(values, *control); });
    } catch (const std::system_error& failure) {
        const std::string text = std::string("音频合成出错：") + failure.what();
        run_log::warning(text);
        show_job_running(false);
        warning_box_kong(QString::fromStdString(text));
    }
}

void MainUi::compose(const FormValues& values, synthesis::CompositionControl& control)
{
    const auto end_job = qScopeGuard([this] {
        QMetaObject::invokeMethod(this, [this] { show_job_running(false); }, Qt::QueuedConnection);
    });
    try {
        compose_checked(values, control);
    } catch (const std::exception& failure) {
        const std::string text = std::string("音频合成出错：") + failure.what();
        relay_dialog(&MainUi::warning_box_kong, text);
        run_log::warning(text);
    }
}

// The checks in their fixed order; the first that fails shows its dialog and ends the job.
void MainUi::compose_checked(const FormValues& values, synthesis::CompositionControl& control)
{
    if (values.appkey.empty())
        return relay_dialog(&MainUi::warning_box, "appkey");
    if (values.token.empty())
        return relay_dialog(&MainUi::warning_box, "token");
    for (const auto& [field_text, kind] :
         {std::pair{&values.speech_rate, FieldKind::speech_rate}, std::pair{&values.volume, FieldKind::volume}}) {
        const std::string checked = check_format(*field_text, kind);
        if (checked != "success")
            return relay_dialog(&MainUi::warning_box_kong, checked);
    }
    const std::string file_name = get_now_time();
    if (values.text.empty())
        return relay_dialog(&MainUi::warning_box, "文本");

    const synthesis::ComposeParams params{
        values.appkey,
        values.token,
        voice_id(values.voice_name),
        std::stoi(values.speech_rate),
        values.format,
        std::stoi(values.volume),
        file_name,
        values.text,
    };
    log_parameters(params, values.voice_name);
    if (store_settings(values, params))
        compose_voice_(params, control);
}

// The form values go to the settings file before the synthesis; when they cannot, the job ends.
bool MainUi::store_settings(const FormValues& values, const synthesis::ComposeParams& params)
{
    const std::optional<std::string> failure = write_voice_info_json(
        values.appkey, values.token, params.speech_rate, params.volume, values.format, values.voice_name);
    if (failure) {
        relay_dialog(&MainUi::warning_box_kong, "设置无法保存到voice_data.json（" + *failure + "），未进行音频合成");
        run_log::warning("写入json文件信息失败：" + *failure);
        return false;
    }
    run_log::info("写入json文件信息成功");
    return true;
}

void MainUi::compose_voice_(const synthesis::ComposeParams& params, synthesis::CompositionControl& control)
{
    const synthesis::ComposeResult result = synthesis::compose(params, config_, &control);
    run_log::info(result.value);
    const ResultReport report = report_for(result);
    relay_dialog(&MainUi::warning_box_kong, report.dialog);
    if (report.warning)
        run_log::warning(report.record);
    else
        run_log::info(report.record);
}

void MainUi::relay_dialog(void (MainUi::*dialog)(const QString&), const std::string& text)
{
    auto* relay = new ::message;
    relay->moveToThread(QCoreApplication::instance()->thread());
    // Released on the UI thread, and only once its thread has finished.
    connect(relay, &QThread::finished, relay, &QObject::deleteLater);
    connect(
        relay, &::message::signal, this, [this, dialog, shown = QString::fromStdString(text)] { (this->*dialog)(shown); },
        Qt::QueuedConnection);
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
