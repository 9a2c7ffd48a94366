#include "batch_panel.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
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

// A failure's reason may be longer than the column shows.
void set_state(QTreeWidgetItem* row, const QString& state)
{
    row->setText(state_column, state);
    row->setToolTip(state_column, state);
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
    progress_label_ = place(layout, new ElidedLabel, {0, 0, 1, 1});
    list_ = place(layout, new QTreeWidget, {1, 0, 1, 1});
    list_->setHeaderLabels({QStringLiteral("文件"), QStringLiteral("状态")});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // Both columns share the list's width: a long name or reason is shortened, never scrolled
    // sideways, and its whole text is in the row's tooltip.
    list_->header()->setSectionResizeMode(QHeaderView::Stretch);
    list_->setTextElideMode(Qt::ElideMiddle);
    hide();
}

std::vector<std::string> BatchPanel::list_files(const QStringList& paths)
{
    list_->clear();
    current_ = -1;
    std::vector<std::string> files;
    for (const QString& path : paths) {
        auto* row = new QTreeWidgetItem({QFileInfo(path).fileName(), waiting_state});
        row->setToolTip(file_column, row->text(file_column));
        list_->addTopLevelItem(row);
        files.push_back(QFile::encodeName(path).toStdString());
    }
    progress_label_->show_text(QStringLiteral("共 %1 个文件").arg(paths.size()), QString());
    return files;
}

// The text box above gives up the height the panel takes, so that nothing else in the window moves.
void BatchPanel::show_rows(int rows)
{
    if (rows > 0) {
        list_->setFixedHeight(list_height(list_, std::min(rows, most_rows_shown)));
        setFixedHeight(sizeHint().height());
    }
    setVisible(rows > 0);
}

void BatchPanel::show_item_started(std::size_t index)
{
    current_ = static_cast<int>(index);
    QTreeWidgetItem* row = list_->topLevelItem(current_);
    progress_label_->show_text(QStringLiteral("文件 %1/%2：").arg(index + 1).arg(list_->topLevelItemCount()),
                               row->text(file_column));
    set_state(row, running_state);
    list_->scrollToItem(row);
}

void BatchPanel::show_item_finished(std::size_t index, const synthesis::ItemOutcome& outcome)
{
    set_state(list_->topLevelItem(static_cast<int>(index)), state_of(outcome));
}

void BatchPanel::show_pieces(const synthesis::Progress& progress)
{
    if (progress.stage != synthesis::Progress::Stage::chunks || current_ < 0)
        return;
    set_state(list_->topLevelItem(current_),
              running_state + QStringLiteral(" %1/%2").arg(progress.finished).arg(progress.total));
}

void BatchPanel::end_list()
{
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->text(state_column) == waiting_state)
            set_state(list_->topLevelItem(i), cancelled_state);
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
