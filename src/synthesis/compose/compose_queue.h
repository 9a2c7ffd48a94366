// A composition from checked parameters to its told result, and a queue of them composed one
// after another; the window and the command line share both.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "compose_types.h"
#include "composition_control.h"

namespace synthesis {

// What the user is told of a result: the dialog's text (the window adds "！") and the run-log record.
struct ResultReport {
    std::string dialog;
    bool warning = false;
    std::string record;
    std::string subtitle_warning{};    // a WARNING record of its own when the subtitles fell short
    std::filesystem::path job_file{};  // what the composition can go on from; empty when it cannot
};

ResultReport report_for(const ComposeResult& result);

using ReportHandler = std::function<void(const ResultReport&)>;

// The synthesis, the result's record, then `tell` and the report's record, in this order: the
// dialog is asked for before its record is written.
ComposeResult compose_and_report(const ComposeParams& params, const ClientConfig& config, CompositionControl& control,
                                 const ReportHandler& tell);

// The same for going on with the unfinished long text of `job_file`.
ComposeResult resume_and_report(const std::filesystem::path& job_file, const std::string& appkey,
                                const std::string& token, const ClientConfig& config, CompositionControl& control,
                                const ReportHandler& tell, TokenSource* token_source = nullptr);

struct QueueItem {
    std::string source;  // where the text came from, as the user named it; empty for a typed text
    std::string text;
    std::string file_name;  // the base file name of its audio
    std::string refusal{};  // why its source gave no text (an unreadable file); it then fails unsent
};

struct ItemOutcome {
    ComposeResult result;
    ResultReport report;
    std::chrono::milliseconds taken{0};
};

// "批量合成结束：完成 2 个，失败 1 个，已取消 0 个": the record at a queue's end, and its summary.
std::string queue_summary(const std::vector<ItemOutcome>& outcomes);

// What the user reads of an item that failed: the reason, without the words every failure begins with.
std::string failure_reason(const ItemOutcome& outcome);

// The base file name of a text read from the file at `path`: its name without the extension,
// safe as a file name (no control character, no leading "."); a name with nothing left is that
// of a typed text.
std::string base_name_of_source(const std::string& path);

// Told as the queue goes; called on the thread that runs the queue.
class QueueObserver {
public:
    virtual ~QueueObserver() = default;
    virtual void item_started(std::size_t /*index*/, const QueueItem& /*item*/) {}
    virtual void item_finished(std::size_t /*index*/, const ItemOutcome& /*outcome*/) {}
    // Asked before each item: true ends the queue without stopping a composition, the rest cancelled.
    virtual bool stop_before_next() { return false; }
    // Asked once an item's parameter records are written, before it is sent: false ends the item
    // cancelled, unsent and with no further record.
    virtual bool ready_to_send(std::size_t /*index*/, const ComposeParams& /*params*/) { return true; }
};

// Composes each item in turn with `settings` (everything but the text and the base name), each
// with the records of a single composition. One failure does not stop the queue; a cancel stops
// the composition in progress, and the items after it end cancelled without being sent. An item
// whose text is empty or too long for the voice fails without being sent.
std::vector<ItemOutcome> compose_queue(const std::vector<QueueItem>& items, const ComposeParams& settings,
                                       const std::string& voice_name, const ClientConfig& config,
                                       CompositionControl& control, QueueObserver& observer);

// Goes on with each unfinished long text of `job_files` in turn, with `appkey` and `token`, as a
// queue does: an item's source is its job file; one failure does not stop the rest, a cancel does.
std::vector<ItemOutcome> resume_queue(const std::vector<std::filesystem::path>& job_files, const std::string& appkey,
                                      const std::string& token, const ClientConfig& config, CompositionControl& control,
                                      QueueObserver& observer, TokenSource* token_source = nullptr);

}  // namespace synthesis
