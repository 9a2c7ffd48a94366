// Following the running composition on the UI thread: the progress row, the cancel, and closing
// the window while it runs.
#include <QCloseEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>

#include "GUI.h"
#include "composition_control.h"

// The handler runs on the job and the workers; it only hands each report to the UI thread. The
// bar follows the pieces of a composition, and in a batch the row of the file in progress does too.
std::shared_ptr<synthesis::CompositionControl> MainUi::new_composition_control()
{
    return std::make_shared<synthesis::CompositionControl>([this](const synthesis::Progress& progress) {
        QMetaObject::invokeMethod(
            this,
            [this, progress] {
                show_progress(progress);
                batch_panel->show_pieces(progress);
            },
            Qt::QueuedConnection);
    });
}

// The request in flight still finishes, so the button stays off until the job has ended.
void MainUi::cancel_compose()
{
    cancel_compose_button->setEnabled(false);
    if (control_)
        control_->cancel();
}

// The row belongs to the job: shown busy from the press, hidden once the job has ended.
void MainUi::show_job_running(bool running)
{
    job_running_ = running;
    compose_voice_button->setEnabled(!running);
    open_text_button->setEnabled(!running);
    result_row->set_job_running(running);
    cancel_compose_button->setEnabled(running);
    show_busy(QString());
    show_progress_row(running);
}

void MainUi::closeEvent(QCloseEvent* event)
{
    if (!job_running_ || close_during_job())
        event->accept();
    else
        event->ignore();
}

// Waiting is what a close always did: the program ends once the job has (a batch after its
// current file). A cancel leaves what was saved to go on with at the next start.
bool MainUi::close_during_job()
{
    const bool batch = !batch_panel->isHidden();
    QMessageBox box(QMessageBox::Question, QStringLiteral("Warning"),
                    QStringLiteral("音频合成尚未完成，现在关闭窗口吗？\n") +
                        (batch ? QStringLiteral("等待完成后关闭：当前文件合成完成后退出，其余文件不再合成\n")
                               : QStringLiteral("等待完成后关闭：合成完成后退出\n")) +
                        QStringLiteral("取消合成并关闭：已保存的部分下次可以继续合成"),
                    QMessageBox::NoButton, this);
    QPushButton* wait = box.addButton(QStringLiteral("等待完成后关闭"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("取消合成并关闭"), QMessageBox::DestructiveRole);
    QPushButton* back = box.addButton(QStringLiteral("返回"), QMessageBox::RejectRole);
    box.setDefaultButton(wait);
    box.setEscapeButton(back);
    box.exec();
    if (box.clickedButton() == back)
        return false;
    if (box.clickedButton() == cancel)
        cancel_compose();
    return true;
}

// However the job ended; files of a batch that the queue never reached end cancelled.
void MainUi::show_job_ended()
{
    show_job_running(false);
    batch_panel->end_list();
}

// Hidden, both keep their room.
void MainUi::show_progress_row(bool shown)
{
    compose_progress_bar->setVisible(shown);
    cancel_compose_button->setVisible(shown);
}

void MainUi::show_progress(const synthesis::Progress& progress)
{
    using Stage = synthesis::Progress::Stage;
    switch (progress.stage) {
    case Stage::short_text:
        return show_busy(QString());
    case Stage::long_task:
        return show_busy(long_task_text(progress.waited));
    case Stage::chunks:
        return show_finished_chunk(progress.finished, progress.total);
    }
}

void MainUi::show_busy(const QString& text)
{
    compose_progress_bar->setRange(0, 0);
    compose_progress_bar->setFormat(text);
}

// The workers count and report under one lock, so the counts arrive in order.
void MainUi::show_finished_chunk(std::size_t finished, std::size_t total)
{
    const int chunks = static_cast<int>(total);
    const int done = static_cast<int>(finished);
    compose_progress_bar->setRange(0, chunks);
    compose_progress_bar->setFormat(QStringLiteral("已完成 %1/%2").arg(done).arg(chunks));
    compose_progress_bar->setValue(done);
}

QString MainUi::long_task_text(std::chrono::milliseconds waited)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
    return QStringLiteral("长文本任务处理中，已等待 %1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
}
