// Long texts that fell short: the result row and the failure dialog offer to go on with them,
// and at start the row offers those an earlier run left in the audio folder, to go on with or to
// give up. Going on composes only the missing pieces, with the form's appkey and token.
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <system_error>

#include "GUI.h"
#include "compose_queue.h"
#include "composition_control.h"
#include "composition_job.h"
#include "grid_cells.h"
#include "icon_font.h"
#include "run_log.h"

namespace {

QPushButton* unfinished_button(const QString& text, const QString& object_name)
{
    auto* button = new QPushButton(text);
    button->setFont(fa::icon_font(16));
    button->setObjectName(object_name);
    button->hide();
    return button;
}

QString shown_name(const std::filesystem::path& path)
{
    return QFile::decodeName(path.filename().c_str());
}

// "第01章" of ".第01章.job".
QString base_of(const std::filesystem::path& job)
{
    const QString name = shown_name(job);
    return name.mid(1, name.size() - 1 - static_cast<int>(std::string_view(".job").size()));
}

}  // namespace

// In the cells of "播放" and "复制路径", which a composition without its file does not show.
void MainUi::build_unfinished_buttons()
{
    resume_result_button =
        place(right_arg6_layout, unfinished_button(QStringLiteral("继续合成"), QStringLiteral("resume_result_button")),
              {6, 6, 1, 1});
    discard_job_button =
        place(right_arg6_layout, unfinished_button(QStringLiteral("放弃"), QStringLiteral("discard_job_button")),
              {6, 8, 1, 1});
    connect(resume_result_button, &QPushButton::clicked, this, [this] { start_resume(result_job_); });
    connect(discard_job_button, &QPushButton::clicked, this, &MainUi::discard_unfinished_job);
}

void MainUi::show_row_buttons(bool unfinished)
{
    play_result_button->setVisible(!unfinished);
    copy_result_path_button->setVisible(!unfinished);
    resume_result_button->setVisible(unfinished);
    discard_job_button->hide();
    if (!unfinished)
        result_job_.clear();
}

void MainUi::show_unfinished(const synthesis::ComposeResult& result)
{
    stop_result_playback();
    result_job_ = result.job_file;
    result_path_ = QFileInfo(QFile::decodeName(result.job_file.c_str())).absoluteFilePath();
    const std::size_t pieces = result.saved + result.missing.size();
    result_file_label->setText(
        QStringLiteral("%1 未完成：已保存 %2/%3 段").arg(base_of(result.job_file)).arg(result.saved).arg(pieces));
    show_row_buttons(true);
    right_arg6_widget->show();
}

// Only the row says so: a dialog at start would stand in the way of a user who came for another text.
void MainUi::offer_unfinished_jobs()
{
    const std::vector<std::filesystem::path> jobs = synthesis::find_job_files(config_.audio_folder);
    if (jobs.empty())
        return;
    result_job_ = jobs.front();
    result_path_ = QFileInfo(QFile::decodeName(jobs.front().c_str())).absoluteFilePath();
    result_file_label->setText(
        jobs.size() == 1
            ? QStringLiteral("有 1 个未完成的合成：%1").arg(base_of(jobs.front()))
            : QStringLiteral("有 %1 个未完成的合成，先继续 %2").arg(jobs.size()).arg(base_of(jobs.front())));
    show_row_buttons(true);
    discard_job_button->show();
    right_arg6_widget->show();
}

// The job file goes after a confirmation; the pieces it named stay, as any audio file does.
void MainUi::discard_unfinished_job()
{
    const QString base = base_of(result_job_);
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Warning"),
        QStringLiteral("放弃未完成的合成 %1？\n之后无法再继续合成；已保存的段仍留在音频文件夹中。").arg(base),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    std::error_code error;
    if (!std::filesystem::remove(result_job_, error) && error) {
        warning_box_kong(
            QStringLiteral("无法删除 %1：%2").arg(shown_name(result_job_), QString::fromStdString(error.message())));
        return;
    }
    run_log::info("已放弃未完成的合成 " + base.toStdString());
    right_arg6_widget->hide();
    result_job_.clear();
    offer_unfinished_jobs();
}

// A composition that can go on says so with a button of its own; any other is told as before.
void MainUi::tell_report(const synthesis::ResultReport& report)
{
    if (report.job_file.empty())
        return relay_dialog(&MainUi::warning_box_kong, report.dialog);
    relay_to_ui(
        [this, shown = QString::fromStdString(report.dialog), job = report.job_file] { unfinished_box(shown, job); });
}

void MainUi::unfinished_box(const QString& text, const std::filesystem::path& job)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), text + QStringLiteral("！"), QMessageBox::Ok,
                    this);
    QPushButton* go_on = box.addButton(QStringLiteral("继续合成"), QMessageBox::AcceptRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    if (box.clickedButton() == go_on && compose_voice_button->isEnabled())
        start_resume(job);
}

// As a press of "音频合成", with the form's appkey and token and the job's own settings.
void MainUi::start_resume(const std::filesystem::path& job)
{
    if (job.empty() || !compose_voice_button->isEnabled())
        return;
    start_job([this, job](const FormValues& values, synthesis::CompositionControl& control,
                          synthesis::TokenSource* token_source) {
        run_job([&] { resume(values, job, control, token_source); });
    });
}

void MainUi::resume(FormValues values, const std::filesystem::path& job, synthesis::CompositionControl& control,
                    synthesis::TokenSource* token_source)
{
    if (token_source && !take_access_key_token(*token_source, values.token))
        return;
    if (const std::optional<synthesis::Refusal> refusal = synthesis::first_setting_refusal(values))
        return relay_refusal(*refusal);
    const synthesis::ComposeResult result = synthesis::resume_and_report(
        job, values.appkey, values.token, config_, control,
        [this](const synthesis::ResultReport& report) { tell_report(report); }, token_source);
    QMetaObject::invokeMethod(
        this, [this, result] { show_result(result); }, Qt::QueuedConnection);
}
