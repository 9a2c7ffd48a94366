#include "console.h"

#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "durations.h"
#include "safe_file.h"
#include "shown_text.h"

namespace {

// What the terminal or the reader of the pipe is told; once it is gone there is no one to tell.
void tell(int fd, std::string_view text)
{
    static_cast<void>(synthesis::write_all(fd, text));
}

void error_line(std::string_view text)
{
    tell(STDERR_FILENO, std::string(text) + "\n");
}

std::string shown_source(const std::string& source)
{
    return source.empty() ? "文本" : source == "-" ? "标准输入" : shown_escaped(source);
}

std::string where_saved(const synthesis::ComposeResult& result)
{
    return result.audio_file.empty() ? std::string() : "：" + shown_escaped(result.audio_file.string());
}

// What a composition came to; a success in one line that names its audio file and its subtitles.
std::string told_result(const synthesis::ItemOutcome& outcome)
{
    const synthesis::ComposeResult& result = outcome.result;
    if (result.value != synthesis::result::success)
        return shown_lines(outcome.report.dialog) + where_saved(result);
    std::string told = "音频合成成功" + where_saved(result);
    if (result.subtitles && !result.subtitles->file.empty())
        told += "，字幕：" + shown_escaped(result.subtitles->file.string());
    if (!outcome.report.subtitle_warning.empty())
        told += "；" + outcome.report.subtitle_warning;
    return told;
}

nlohmann::ordered_json text_or_null(const std::string& text)
{
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// Seconds the composition's audio file plays, or null when it has none or it could not be read.
nlohmann::ordered_json duration_of(const synthesis::ComposeResult& result)
{
    if (!result.audio_duration)
        return nullptr;
    return static_cast<double>(result.audio_duration->count()) / 1e6;
}

nlohmann::ordered_json json_of(const std::string& source, const synthesis::ItemOutcome& outcome)
{
    const bool success = outcome.result.value == synthesis::result::success;
    return nlohmann::ordered_json{
        {"source", text_or_null(source)},
        {"result", outcome.result.value},
        {"saved", outcome.result.saved},
        {"file", text_or_null(outcome.result.audio_file.string())},
        {"duration", duration_of(outcome.result)},
        {"subtitles", text_or_null(outcome.result.subtitles ? outcome.result.subtitles->file.string() : std::string())},
        {"seconds", static_cast<double>(outcome.taken.count()) / 1000.0},
        {"reason", success ? std::string() : outcome.report.dialog},
    };
}

}  // namespace

Console::Console(Options options, std::size_t total)
    : options_(std::move(options)), total_(total), terminal_(::isatty(STDERR_FILENO) == 1)
{}

void Console::progress(const synthesis::Progress& progress)
{
    using Stage = synthesis::Progress::Stage;
    if (progress.stage == Stage::chunks)
        redraw("第 " + std::to_string(progress.finished) + "/" + std::to_string(progress.total) + " 段");
    else if (progress.stage == Stage::long_task)
        redraw("长文本任务已等待 " + synthesis::minutes_seconds(progress.waited));
    else
        redraw("合成中");
}

void Console::item_started(std::size_t index, const synthesis::QueueItem& item)
{
    {
        std::lock_guard lock(mutex_);
        index_ = index;
        source_ = item.source;
    }
    redraw("准备中");
}

void Console::item_finished(std::size_t index, const synthesis::ItemOutcome& outcome)
{
    std::lock_guard lock(mutex_);
    clear_line();
    const bool success = outcome.result.value == synthesis::result::success;
    const bool failed = !success && outcome.result.value != synthesis::result::cancelled;
    // On a terminal the line takes the place of the one redrawn, in its form.
    const std::string counted = terminal_ ? "文件 " + position(index) + " " : "[" + position(index) + "] ";
    if (failed || !options_.quiet)
        error_line(counted + shown_source(source_) + "：" + told_result(outcome) + "（" +
                   std::to_string(outcome.result.saved) + " 个文件，" + synthesis::seconds_text(outcome.taken) +
                   " 秒）");
    if (options_.json)
        tell(options_.json_fd,
             json_of(source_, outcome).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void Console::cancelling()
{
    std::lock_guard lock(mutex_);
    clear_line();
    if (!options_.quiet)
        error_line("正在取消……再按一次 Ctrl+C 立即退出");
}

void Console::summary(const std::vector<synthesis::ItemOutcome>& outcomes)
{
    std::size_t done = 0, failed = 0, cancelled = 0, files = 0;
    for (const synthesis::ItemOutcome& outcome : outcomes) {
        files += outcome.result.saved;
        if (outcome.result.value == synthesis::result::success)
            ++done;
        else if (outcome.result.value == synthesis::result::cancelled)
            ++cancelled;
        else
            ++failed;
    }
    std::lock_guard lock(mutex_);
    clear_line();
    if (!options_.quiet)
        error_line("完成 " + std::to_string(done) + " 个，失败 " + std::to_string(failed) + " 个，已取消 " +
                   std::to_string(cancelled) + " 个；共保存 " + std::to_string(files) + " 个音频文件，在 " +
                   shown_escaped(options_.audio_folder) + "/");
}

// Only on a terminal: elsewhere the lines of finished texts are the progress.
void Console::redraw(const std::string& detail)
{
    if (!terminal_ || options_.quiet)
        return;
    std::lock_guard lock(mutex_);
    tell(STDERR_FILENO,
         "\r\x1b[K文件 " + position(index_) + " " + shown_source(source_) + "：" + detail + "，已用 " + elapsed());
    line_drawn_ = true;
}

void Console::clear_line()
{
    if (line_drawn_)
        tell(STDERR_FILENO, "\r\x1b[K");
    line_drawn_ = false;
}

// "2/3": the composition's place in the queue.
std::string Console::position(std::size_t index) const
{
    return std::to_string(index + 1) + "/" + std::to_string(total_);
}

std::string Console::elapsed() const
{
    return synthesis::minutes_seconds(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_));
}
