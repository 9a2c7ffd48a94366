// The last composition's file at hand: its name, how long it plays and its size, listened to
// inside the program, its folder opened, its path copied. A long text that fell short, or one an
// earlier run left unfinished, is offered here instead, to go on with or to give up.
#pragma once

#include <QBuffer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <filesystem>

#include "elided_label.h"

class QMediaPlayer;
class QPushButton;

namespace synthesis {
struct ComposeResult;
}  // namespace synthesis

class ResultRow : public QWidget {
    Q_OBJECT
public:
    // Unfinished jobs are looked for in `audio_folder`.
    explicit ResultRow(std::filesystem::path audio_folder, QWidget* parent = nullptr);

    QString style_rules() const;

    // The composition's one file, or what it can go on from; one with neither leaves the row as it was.
    void show_result(const synthesis::ComposeResult& result);
    // The jobs an earlier run left unfinished; only the row tells of them, since a dialog at start
    // would stand in the way of a user who came for another text.
    void offer_unfinished_jobs();
    // The dialog that tells `text` of a composition that can go on from `job`, with a button to do so.
    void ask_to_go_on(const QString& text, const std::filesystem::path& job);
    // While a job runs the row neither goes on with a job nor gives one up.
    void set_job_running(bool running);

    ElidedLabel* file_label() const { return file_label_; }
    QPushButton* play_button() const { return play_button_; }
    QPushButton* open_folder_button() const { return open_folder_button_; }
    QPushButton* copy_path_button() const { return copy_path_button_; }
    QPushButton* resume_button() const { return resume_button_; }    // "继续合成"
    QPushButton* discard_button() const { return discard_button_; }  // "放弃", for one found at start

signals:
    // "继续合成" was asked for; the window starts it unless a job runs.
    void resume_requested(const std::filesystem::path& job);
    // For the window's warning box.
    void warning(const QString& text);

private:
    void build();
    void show_row_buttons(bool unfinished);
    void show_file(const synthesis::ComposeResult& result);
    void show_unfinished(const synthesis::ComposeResult& result);
    // The row's text names the job's base between `before` and `after`.
    void offer_job(const std::filesystem::path& job, const QString& before, const QString& after);
    void discard_job();
    void toggle_playback();
    void play();
    void stop_playback();
    void open_folder();
    void copy_path();

    std::filesystem::path audio_folder_;
    ElidedLabel* file_label_ = nullptr;
    QPushButton* play_button_ = nullptr;
    QPushButton* open_folder_button_ = nullptr;
    QPushButton* copy_path_button_ = nullptr;
    QPushButton* resume_button_ = nullptr;
    QPushButton* discard_button_ = nullptr;

    QString path_;                    // absolute
    QString format_;                  // its extension
    std::filesystem::path job_;       // the job file the row offers to go on with
    QMediaPlayer* player_ = nullptr;  // made at the first "播放"
    QBuffer pcm_stream_;              // a pcm file as the player reads it
    QTimer copied_shown_;             // how long "复制路径" says "已复制"
};
