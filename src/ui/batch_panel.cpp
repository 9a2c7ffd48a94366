#include "batch_panel.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QTreeWidget>

#include <algorithm>

#include "compose_queue.h"
#include "grid_cells.h"

namespace {

enum Column { file_column, state_column };

const QString waiting_state = QStringLiteral("等待");
const QString running_state = QStringLiteral("合成中");
const QString done_state = QStringLiteral("完成");
const QString cancelled_state = QStringLiteral("已取消");

// Longer batches scroll in the list.
constexpr int most_rows_shown = 6;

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

// The list's height for its header and `rows` rows of files, without scrolling.
int list_height(const QTreeWidget* list, int rows)
{
    return list->header()->sizeHint().height() + rows * list->sizeHintForRow(0) + 2 * list->frameWidth();
}

}  // namespace

// Hidden until the first batch, then kept to show how it went.
BatchPanel::BatchPanel(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    progress_label_ = place(layout, new QLabel, {0, 0, 1, 1});
    list_ = place(layout, new QTreeWidget, {1, 0, 1, 1});
    list_->setHeaderLabels({QStringLiteral("文件"), QStringLiteral("状态")});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->header()->setSectionResizeMode(file_column, QHeaderView::ResizeToContents);
    hide();
}

std::vector<std::string> BatchPanel::list_files(const QStringList& paths)
{
    list_->clear();
    current_ = -1;
    std::vector<std::string> files;
    for (const QString& path : paths) {
        list_->addTopLevelItem(new QTreeWidgetItem({QFileInfo(path).fileName(), waiting_state}));
        files.push_back(QFile::encodeName(path).toStdString());
    }
    progress_label_->setText(QStringLiteral("共 %1 个文件").arg(paths.size()));
    return files;
}

int BatchPanel::show_rows(int rows)
{
    int panel_height = 0;
    if (rows > 0) {
        list_->setFixedHeight(list_height(list_, std::min(rows, most_rows_shown)));
        panel_height = sizeHint().height();
        setFixedHeight(panel_height);
    }
    setVisible(rows > 0);
    return panel_height;
}

void BatchPanel::show_item_started(std::size_t index)
{
    current_ = static_cast<int>(index);
    QTreeWidgetItem* row = list_->topLevelItem(current_);
    progress_label_->setText(
        QStringLiteral("文件 %1/%2：%3").arg(index + 1).arg(list_->topLevelItemCount()).arg(row->text(file_column)));
    row->setText(state_column, running_state);
    list_->scrollToItem(row);
}

void BatchPanel::show_item_finished(std::size_t index, const synthesis::ItemOutcome& outcome)
{
    list_->topLevelItem(static_cast<int>(index))->setText(state_column, state_of(outcome));
}

void BatchPanel::show_pieces(const synthesis::Progress& progress)
{
    if (progress.stage != synthesis::Progress::Stage::chunks || current_ < 0)
        return;
    list_->topLevelItem(current_)->setText(
        state_column, running_state + QStringLiteral(" %1/%2").arg(progress.finished).arg(progress.total));
}

void BatchPanel::end_list()
{
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->text(state_column) == waiting_state)
            list_->topLevelItem(i)->setText(state_column, cancelled_state);
    current_ = -1;
}

std::string BatchPanel::summary(const std::vector<synthesis::QueueItem>& items,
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

// The text ends in its own "！", so it is shown as it is.
void BatchPanel::show_summary(const QString& text)
{
    QMessageBox::warning(window(), QStringLiteral("Warning"), text);
}
