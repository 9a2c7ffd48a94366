// What `talvenir compose` prints while it runs: progress on standard error (on a terminal one line
// redrawn until its text is finished), a line for each finished text (only failures with --quiet),
// and with --json one object per composition on standard output. Names from outside are shown
// with their control characters escaped.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "compose_queue.h"
#include "composition_control.h"

class Console : public synthesis::QueueObserver {
public:
    struct Options {
        bool quiet = false;
        bool json = false;
        int json_fd = 1;  // where the JSON lines go
        std::string audio_folder;
    };
    Console(Options options, std::size_t total);

    // From the job and the chunk workers.
    void progress(const synthesis::Progress& progress);
    void item_started(std::size_t index, const synthesis::QueueItem& item) override;
    void item_finished(std::size_t index, const synthesis::ItemOutcome& outcome) override;

    void cancelling();
    void summary(const std::vector<synthesis::ItemOutcome>& outcomes);

private:
    void redraw(const std::string& detail);
    void clear_line();
    std::string position(std::size_t index) const;
    std::string elapsed() const;

    Options options_;
    std::size_t total_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;  // one writer at a time, so lines never mix
    std::size_t index_ = 0;
    std::string source_;
    bool line_drawn_ = false;
};
