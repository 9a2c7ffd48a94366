// A batch of text files composed one after another on the shared queue: the list below the form
// with each file's state, the file in progress, and one summary at the end. The job runs on the
// window's job thread like a single composition and reaches the window only by queued calls.
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QScopeGuard>
#include <QScreen>
#include <QTreeWidget>

#include <algorithm>
#include <exception>
#include <functional>
#include <system_error>

#include "GUI.h"
#include "compose_queue.h"
#include "composition_control.h"
#include "grid_cells.h"
#include "run_log.h"
#include "text_file.h"

namespace {

enum Column { file_column, state_column };

const QString waiting_state = QStringLiteral("等待");
const QString running_state = QStringLiteral("合成中");
const QString done_state = QStringLiteral("完成");
const QString cancelled_state = QStringLiteral("已取消");

QString file_name_of(const std::string& path)
{
    return QFileInfo(QString::fromStdString(path)).fileName();
}

// One line, so the list keeps a row per file.
QString failure_state(const synthesis::ItemOutcome& outcome)
{
    return QStringLiteral("失败：") + QString::fromStdString(synthesis::failure_reason(outcome)).simplified();
}

QString state_of(const synthesis::ItemOutcome& outcome)
{
    if (outcome.result.value == synthesis::result::success)
        return done_state;
    if (outcome.result.value == synthesis::result::cancelled)
        return cancelled_state;
    return failure_state(outcome);
}

// The summary's first line, then each failed file with its reason.
std::string batch_summary(const std::vector<synthesis::QueueItem>& items,
                          const std::vector<synthesis::ItemOutcome>& outcomes)
{
    std::string text = synthesis::queue_summary(outcomes) + "！";
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const std::string& value = outcomes[i].result.value;
        if (value != synthesis::result::success && value != synthesis::result::cancelled)
            text += "\n" + file_name_of(items[i].source).toStdString() + "：" + synthesis::failure_reason(outcomes[i]);
    }
    return text;
}

std::vector<synthesis::QueueItem> read_items(const std::vector<std::string>& paths)
{
    std::vector<synthesis::QueueItem> items;
    for (const std::string& path : paths) {
        textfile::TextFile file = textfile::read_text_file(path);
        items.push_back({path, file.text.value_or(std::string()), synthesis::base_name_of_source(path), file.refusal});
    }
    return items;
}

// Every file in `list`, waiting; the paths as the file system names them.
std::vector<std::string> list_waiting(QTreeWidget* list, const QStringList& paths)
{
    list->clear();
    std::vector<std::string> files;
    for (const QString& path : paths) {
        list->addTopLevelItem(new QTreeWidgetItem({QFileInfo(path).fileName(), waiting_state}));
        files.push_back(QFile::encodeName(path).toStdString());
    }
    return files;
}

// Longer batches scroll in the list.
constexpr int most_rows_shown = 6;

// The list's height for its header and `rows` rows of files, without scrolling.
int list_height(const QTreeWidget* list, int rows)
{
    return list->header()->sizeHint().height() + rows * list->sizeHintForRow(0) + 2 * list->frameWidth();
}

// A window that runs past the bottom of its screen moves up, no further than the screen's top.
void keep_on_screen(QWidget& window)
{
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    const QRect frame = window.frameGeometry();
    if (frame.bottom() > room.bottom())
        window.move(window.x(), std::max(room.top(), room.bottom() - frame.height() + 1));
}

// Tells the window, on the UI thread, how the queue goes; asked on the job thread whether to go on.
class BatchObserver : public synthesis::QueueObserver {
public:
    using Finished = std::function<void(std::size_t, QString, synthesis::ComposeResult)>;
    BatchObserver(MainUi& window, const std::atomic<bool>& stop, std::function<void(std::size_t)> started,
                  Finished finished)
        : window_(window), stop_(stop), started_(std::move(started)), finished_(std::move(finished))
    {}

    void item_started(std::size_t index, const synthesis::QueueItem& /*item*/) override
    {
        ++started_count_;
        QMetaObject::invokeMethod(
            &window_, [started = started_, index] { started(index); }, Qt::QueuedConnection);
    }

    void item_finished(std::size_t index, const synthesis::ItemOutcome& outcome) override
    {
        QMetaObject::invokeMethod(
            &window_,
            [finished = finished_, index, state = state_of(outcome), result = outcome.result] {
                finished(index, state, result);
            },
            Qt::QueuedConnection);
    }

    bool stop_before_next() override
    {
        if (!stop_ || stop_told_)
            return stop_;
        stop_told_ = true;
        run_log::info("窗口已关闭：批量合成在当前文件后停止，第 " + std::to_string(started_count_ + 1) +
                      " 个文件起不再合成");
        return true;
    }

private:
    MainUi& window_;
    const std::atomic<bool>& stop_;
    std::function<void(std::size_t)> started_;
    Finished finished_;
    std::size_t started_count_ = 0;
    bool stop_told_ = false;
};

}  // namespace

// Below the progress row; hidden until the first batch, then kept to show how it went.
void MainUi::build_batch_panel()
{
    batch_widget = place(right_layout, new QWidget, {7, 0, 1, 9});
    batch_layout = new QGridLayout(batch_widget);
    batch_layout->setContentsMargins(0, 0, 0, 0);
    batch_progress_label = place(batch_layout, new QLabel, {0, 0, 1, 1});
    batch_list = place(batch_layout, new QTreeWidget, {1, 0, 1, 1});
    batch_list->setHeaderLabels({QStringLiteral("文件"), QStringLiteral("状态")});
    batch_list->setRootIsDecorated(false);
    batch_list->setSelectionMode(QAbstractItemView::NoSelection);
    batch_list->header()->setSectionResizeMode(file_column, QHeaderView::ResizeToContents);
    batch_widget->hide();
}

// The panel takes its room below the form: the window grows by it, so that the text box and all
// above it keep their size and place, and moves up where the screen would cut it off. 0 rows hide it.
void MainUi::show_batch_panel(int rows)
{
    const int base_height = height() - batch_room_;
    batch_room_ = 0;
    if (rows > 0) {
        batch_list->setFixedHeight(list_height(batch_list, std::min(rows, most_rows_shown)));
        const int panel_height = batch_widget->sizeHint().height();
        batch_widget->setFixedHeight(panel_height);
        batch_room_ = panel_height + right_layout->verticalSpacing();
    }
    batch_widget->setVisible(rows > 0);
    setFixedHeight(base_height + batch_room_);
    keep_on_screen(*this);
}

void MainUi::start_batch(const QStringList& paths)
{
    const std::vector<std::string> files = list_waiting(batch_list, paths);
    batch_current_ = -1;
    batch_progress_label->setText(QStringLiteral("共 %1 个文件").arg(paths.size()));
    show_batch_panel(static_cast<int>(paths.size()));
    batch_stop_ = false;

    show_job_running(true);
    const FormValues values = take_form_values();
    if (thread.joinable())
        thread.join();
    // The bar follows the pieces of the file in progress, and its row in the list says so too.
    control_ = std::make_shared<synthesis::CompositionControl>([this](const synthesis::Progress& progress) {
        QMetaObject::invokeMethod(
            this,
            [this, progress] {
                show_progress(progress);
                show_batch_pieces(progress);
            },
            Qt::QueuedConnection);
    });
    try {
        thread = std::thread([this, values, files, control = control_, source = access_key_button->token_source()] {
            compose_batch(values, files, *control, source.get());
        });
    } catch (const std::system_error& failure) {
        const std::string text = std::string("批量合成出错：") + failure.what();
        run_log::warning(text);
        show_job_running(false);
        end_batch_list();
        warning_box_kong(QString::fromStdString(text));
    }
}

void MainUi::compose_batch(FormValues values, const std::vector<std::string>& paths,
                           synthesis::CompositionControl& control, synthesis::TokenSource* token_source)
{
    const auto end_job = qScopeGuard([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                show_job_running(false);
                end_batch_list();
            },
            Qt::QueuedConnection);
    });
    try {
        compose_batch_checked(std::move(values), paths, control, token_source);
    } catch (const std::exception& failure) {
        const std::string text = std::string("批量合成出错：") + failure.what();
        relay_dialog(&MainUi::warning_box_kong, text);
        run_log::warning(text);
    }
}

// The form's checks but the text's, once for the whole batch; each file then is a composition of
// its own, with its checks, records and files.
void MainUi::compose_batch_checked(FormValues values, const std::vector<std::string>& paths,
                                   synthesis::CompositionControl& control, synthesis::TokenSource* token_source)
{
    if (token_source && !take_access_key_token(*token_source, values.token))
        return;
    if (const std::optional<synthesis::Refusal> refusal = synthesis::first_setting_refusal(values))
        return relay_refusal(*refusal);
    run_log::info("批量合成开始：共 " + std::to_string(paths.size()) + " 个文件");
    synthesis::ComposeParams settings = synthesis::params_for(values, {});
    settings.token_source = token_source;  // the batch's one token, renewed only when it runs out
    if (!store_settings(values, settings))
        return;

    const std::vector<synthesis::QueueItem> items = read_items(paths);
    BatchObserver observer(
        *this, batch_stop_, [this](std::size_t index) { show_batch_item_started(index); },
        [this](std::size_t index, const QString& state, const synthesis::ComposeResult& result) {
            show_batch_item_finished(index, state, result);
        });
    const std::vector<synthesis::ItemOutcome> outcomes =
        synthesis::compose_queue(items, settings, values.voice_name, config_, control, observer);
    relay_dialog(&MainUi::batch_summary_box, batch_summary(items, outcomes));
}

void MainUi::show_batch_item_started(std::size_t index)
{
    batch_current_ = static_cast<int>(index);
    QTreeWidgetItem* row = batch_list->topLevelItem(batch_current_);
    batch_progress_label->setText(QStringLiteral("文件 %1/%2：%3")
                                      .arg(index + 1)
                                      .arg(batch_list->topLevelItemCount())
                                      .arg(row->text(file_column)));
    row->setText(state_column, running_state);
    batch_list->scrollToItem(row);
    show_busy(QString());  // until the file's own progress comes
}

// The result row follows the batch: the last file finished is at hand while the next one is composed.
void MainUi::show_batch_item_finished(std::size_t index, const QString& state, const synthesis::ComposeResult& result)
{
    batch_list->topLevelItem(static_cast<int>(index))->setText(state_column, state);
    // A file left unfinished waits in the list and at the next start; the row keeps the last one at hand.
    if (!result.audio_file.empty())
        result_row->show_result(result);
}

void MainUi::show_batch_pieces(const synthesis::Progress& progress)
{
    if (progress.stage != synthesis::Progress::Stage::chunks || batch_current_ < 0)
        return;
    batch_list->topLevelItem(batch_current_)
        ->setText(state_column, running_state + QStringLiteral(" %1/%2").arg(progress.finished).arg(progress.total));
}

// Files the queue never reached, because the batch did not pass its checks or stopped early.
void MainUi::end_batch_list()
{
    for (int i = 0; i < batch_list->topLevelItemCount(); ++i)
        if (batch_list->topLevelItem(i)->text(state_column) == waiting_state)
            batch_list->topLevelItem(i)->setText(state_column, cancelled_state);
    batch_current_ = -1;
}

void MainUi::batch_summary_box(const QString& text)
{
    QMessageBox::warning(this, QStringLiteral("Warning"), text);
}

// The window has closed: the file in progress finishes, the queue stops after it.
void MainUi::stop_batch_after_current()
{
    batch_stop_ = true;
}
