// A batch of text files under the text box: each file and its state, the file in progress, and
// the summary once the batch has ended.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstddef>
#include <string>
#include <vector>

#include "elided_label.h"

class QTreeWidget;

namespace synthesis {
struct ItemOutcome;
struct Progress;
struct QueueItem;
}  // namespace synthesis

class BatchPanel : public QWidget {
    Q_OBJECT
public:
    explicit BatchPanel(QWidget* parent = nullptr);

    // Lists the files of a new batch, each waiting; gives their paths as the file system names them.
    std::vector<std::string> list_files(const QStringList& paths);
    // Shown with room for `rows` files, at most a few (more scroll), or hidden for 0 rows.
    void show_rows(int rows);

    void show_item_started(std::size_t index);
    void show_item_finished(std::size_t index, const synthesis::ItemOutcome& outcome);
    // How far the file in progress is; outside a batch no file is.
    void show_pieces(const synthesis::Progress& progress);
    // Files the queue never reached, because the batch did not pass its checks or stopped early.
    void end_list();

    // The summary's first line, then each failed file with its reason.
    static std::string summary(const std::vector<synthesis::QueueItem>& items,
                               const std::vector<synthesis::ItemOutcome>& outcomes);
    void show_summary(const QString& text);

    ElidedLabel* progress_label() const { return progress_label_; }  // 文件 i/n
    QTreeWidget* list() const { return list_; }                      // each file and its state

private:
    ElidedLabel* progress_label_ = nullptr;
    QTreeWidget* list_ = nullptr;
    int current_ = -1;  // the row of the file being composed
};
