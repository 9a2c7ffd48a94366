// A batch of text files composed one after another on the shared queue, shown in the batch panel
// under the text box. The job runs on the window's job thread like a single composition and reaches
// the window only by queued calls.
#include <QMetaObject>

#include <functional>

#include "GUI.h"
#include "compose_queue.h"
#include "run_log.h"
#include "text_file.h"

namespace {

const std::string batch_failure = "批量合成出错：";

std::vector<synthesis::QueueItem> read_items(const std::vector<std::string>& paths)
{
    std::vector<synthesis::QueueItem> items;
    for (const std::string& path : paths) {
        textfile::TextFile file = textfile::read_text_file(path);
        items.push_back({path, file.text.value_or(std::string()), synthesis::base_name_of_source(path), file.refusal});
    }
    return items;
}

// Tells the window, on the UI thread, how the queue goes; asked on the job thread whether to go on.
class BatchObserver : public synthesis::QueueObserver {
public:
    using Started = std::function<void(std::size_t)>;
    using Finished = std::function<void(std::size_t, const synthesis::ItemOutcome&)>;
    BatchObserver(QObject& window, const std::atomic<bool>& stop, Started started, Finished finished)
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
            &window_, [finished = finished_, index, outcome] { finished(index, outcome); }, Qt::QueuedConnection);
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
    QObject& window_;
    const std::atomic<bool>& stop_;
    Started started_;
    Finished finished_;
    std::size_t started_count_ = 0;
    bool stop_told_ = false;
};

}  // namespace

void MainUi::start_batch(const QStringList& paths)
{
    const std::vector<std::string> files = batch_panel->list_files(paths);
    batch_panel->show_rows(static_cast<int>(paths.size()));
    batch_stop_ = false;
    start_job({synthesis::first_setting_refusal, std::bind_front(&MainUi::compose_batch, this, files), batch_failure});
}

// The form's checks but the text's were passed once for the whole batch; each file then is a
// composition of its own, with its checks, records and files.
void MainUi::compose_batch(const std::vector<std::string>& paths, const FormValues& values,
                           synthesis::CompositionControl& control, synthesis::TokenSource* token_source)
{
    run_log::info("批量合成开始：共 " + std::to_string(paths.size()) + " 个文件");
    synthesis::ComposeParams settings = synthesis::params_for(values, {});
    settings.token_source = token_source;  // the batch's one token, renewed only when it runs out
    if (!store_settings(values, settings))
        return;

    const std::vector<synthesis::QueueItem> items = read_items(paths);
    BatchObserver observer(*this, batch_stop_, std::bind_front(&MainUi::show_batch_item_started, this),
                           std::bind_front(&MainUi::show_batch_item_finished, this));
    const std::vector<synthesis::ItemOutcome> outcomes =
        synthesis::compose_queue(items, settings, values.voice_name, config_, control, observer);
    relay_to_ui([this, text = QString::fromStdString(BatchPanel::summary(items, outcomes))] {
        batch_panel->show_summary(text);
    });
}

void MainUi::show_batch_item_started(std::size_t index)
{
    batch_panel->show_item_started(index);
    show_busy(QString());  // until the file's own progress comes
}

// The result row follows the batch: the last file finished is at hand while the next one is composed.
void MainUi::show_batch_item_finished(std::size_t index, const synthesis::ItemOutcome& outcome)
{
    batch_panel->show_item_finished(index, outcome);
    // A file left unfinished waits in the list and at the next start; the row keeps the last one at hand.
    if (!outcome.result.audio_file.empty())
        result_row->show_result(outcome.result);
}

// The window has closed: the file in progress finishes, the queue stops after it.
void MainUi::stop_batch_after_current()
{
    batch_stop_ = true;
}
