#include "result_row.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLocale>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "audio_duration.h"
#include "compose_types.h"
#include "composition_job.h"
#include "desktop_open.h"
#include "grid_cells.h"
#include "icon_font.h"
#include "run_log.h"
#include "style_sheets.h"

namespace {

const QString copy_path_text = QStringLiteral("复制路径");
constexpr int copied_shown_ms = 1500;

QPushButton* row_button(const QString& text, const QString& object_name)
{
    auto* button = new QPushButton(text);
    button->setFont(fa::icon_font(16));
    button->setObjectName(object_name);
    return button;
}

QPushButton* hidden_row_button(const QString& text, const QString& object_name)
{
    QPushButton* button = row_button(text, object_name);
    button->hide();
    return button;
}

void put_le(QByteArray& bytes, quint32 value, int size)
{
    for (int byte = 0; byte < size; ++byte)
        bytes.append(static_cast<char>((value >> (8 * byte)) & 0xFF));
}

// The service's pcm behind a RIFF header that says what it is: 16 kHz, 16-bit, mono,
// little-endian. Every player reads that; the samples go through unchanged.
QByteArray pcm_as_wav(const QByteArray& samples)
{
    constexpr quint32 rate = 16000;
    constexpr quint32 bytes_per_sample = 2;
    const auto size = static_cast<quint32>(samples.size());
    QByteArray wav("RIFF");
    put_le(wav, 36 + size, 4);
    wav.append("WAVEfmt ");
    put_le(wav, 16, 4);
    put_le(wav, 1, 2);  // integer samples
    put_le(wav, 1, 2);  // one channel
    put_le(wav, rate, 4);
    put_le(wav, rate * bytes_per_sample, 4);
    put_le(wav, bytes_per_sample, 2);
    put_le(wav, 8 * bytes_per_sample, 2);
    wav.append("data");
    put_le(wav, size, 4);
    return wav + samples;
}

QString shown_name(const std::filesystem::path& path)
{
    return QFile::decodeName(path.filename().c_str());
}

QString absolute_path(const std::filesystem::path& path)
{
    return QFileInfo(QFile::decodeName(path.c_str())).absoluteFilePath();
}

// "第01章" of ".第01章.job".
QString base_of(const std::filesystem::path& job)
{
    const QString name = shown_name(job);
    return name.mid(1, name.size() - 1 - static_cast<int>(std::string_view(".job").size()));
}

QString duration_of(const synthesis::ComposeResult& result, const QString& format)
{
    const auto duration = synthesis::audio_duration(result.audio_file, format.toStdString());
    return duration ? QString::fromStdString(synthesis::minutes_seconds(*duration)) : QStringLiteral("--:--");
}

}  // namespace

// Hidden, but with its room kept, until the first composition has a file.
ResultRow::ResultRow(std::filesystem::path audio_folder, QWidget* parent)
    : QWidget(parent), audio_folder_(std::move(audio_folder))
{
    build();
    keep_room_when_hidden(this);
    hide();
    connect(play_button_, &QPushButton::clicked, this, &ResultRow::toggle_playback);
    connect(open_folder_button_, &QPushButton::clicked, this, &ResultRow::open_folder);
    connect(copy_path_button_, &QPushButton::clicked, this, &ResultRow::copy_path);
    connect(resume_button_, &QPushButton::clicked, this, [this] { emit resume_requested(job_); });
    connect(discard_button_, &QPushButton::clicked, this, &ResultRow::discard_job);
    copied_shown_.setSingleShot(true);
    copied_shown_.setInterval(copied_shown_ms);
    connect(&copied_shown_, &QTimer::timeout, this, [this] { copy_path_button_->setText(copy_path_text); });
}

// "继续合成" and "放弃" take the cells of "播放" and "复制路径", which an unfinished job does not show.
void ResultRow::build()
{
    auto* layout = new QGridLayout(this);
    file_label_ = place(layout, new ElidedLabel, {6, 0, 1, 6});
    file_label_->setObjectName(QStringLiteral("result_file_lable"));
    file_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    play_button_ =
        place(layout, row_button(QStringLiteral("播放"), QStringLiteral("play_result_button")), {6, 6, 1, 1});
    open_folder_button_ = place(
        layout, row_button(QStringLiteral("打开文件夹"), QStringLiteral("open_result_folder_button")), {6, 7, 1, 1});
    copy_path_button_ =
        place(layout, row_button(copy_path_text, QStringLiteral("copy_result_path_button")), {6, 8, 1, 1});
    resume_button_ = place(
        layout, hidden_row_button(QStringLiteral("继续合成"), QStringLiteral("resume_result_button")), {6, 6, 1, 1});
    discard_button_ =
        place(layout, hidden_row_button(QStringLiteral("放弃"), QStringLiteral("discard_job_button")), {6, 8, 1, 1});
}

QString ResultRow::style_rules() const
{
    // Wide enough for their texts at the icon font's size.
    return QStringLiteral("QLabel#result_file_lable{color:#232C51;font-size:14px;}") +
           sheets::blue_button(play_button_->objectName(), 60, 25) +
           sheets::blue_button(open_folder_button_->objectName(), 110, 25) +
           sheets::blue_button(copy_path_button_->objectName(), 100, 25) +
           sheets::blue_button(resume_button_->objectName(), 100, 25) +
           sheets::blue_button(discard_button_->objectName(), 100, 25);
}

void ResultRow::show_result(const synthesis::ComposeResult& result)
{
    if (!result.audio_file.empty())
        show_file(result);
    else if (!result.job_file.empty())
        show_unfinished(result);
}

void ResultRow::show_file(const synthesis::ComposeResult& result)
{
    stop_playback();
    show_row_buttons(false);
    const QFileInfo file(QFile::decodeName(result.audio_file.c_str()));
    path_ = file.absoluteFilePath();
    format_ = file.suffix();
    const bool with_subtitles = result.subtitles && !result.subtitles->file.empty();
    file_label_->show_text(QString(), file.fileName(),
                           QStringLiteral("    时长 %1    大小 %2")
                                   .arg(duration_of(result, format_), QLocale().formattedDataSize(file.size())) +
                               (with_subtitles ? QStringLiteral("    已生成字幕") : QString()));
    show();
}

void ResultRow::show_unfinished(const synthesis::ComposeResult& result)
{
    const std::size_t pieces = result.saved + result.missing.size();
    offer_job(result.job_file, QString(), QStringLiteral(" 未完成：已保存 %1/%2 段").arg(result.saved).arg(pieces));
}

void ResultRow::offer_unfinished_jobs()
{
    const std::vector<std::filesystem::path> jobs = synthesis::find_job_files(audio_folder_);
    if (jobs.empty())
        return;
    offer_job(jobs.front(),
              jobs.size() == 1 ? QStringLiteral("有 1 个未完成的合成：")
                               : QStringLiteral("有 %1 个未完成的合成，先继续 ").arg(jobs.size()),
              QString());
    discard_button_->show();
}

void ResultRow::offer_job(const std::filesystem::path& job, const QString& before, const QString& after)
{
    stop_playback();
    job_ = job;
    path_ = absolute_path(job);
    file_label_->show_text(before, base_of(job), after);
    show_row_buttons(true);
    show();
}

void ResultRow::show_row_buttons(bool unfinished)
{
    play_button_->setVisible(!unfinished);
    copy_path_button_->setVisible(!unfinished);
    resume_button_->setVisible(unfinished);
    discard_button_->hide();
    if (!unfinished)
        job_.clear();
}

void ResultRow::set_job_running(bool running)
{
    resume_button_->setEnabled(!running);
    discard_button_->setEnabled(!running);
}

// The job file goes after a confirmation; the pieces it named stay, as any audio file does.
void ResultRow::discard_job()
{
    const QString base = base_of(job_);
    QMessageBox question(
        QMessageBox::Question, QStringLiteral("Warning"),
        QStringLiteral("放弃未完成的合成 %1？\n之后无法再继续合成；已保存的段仍留在音频文件夹中。").arg(base),
        QMessageBox::NoButton, window());
    QPushButton* give_up = question.addButton(QStringLiteral("放弃"), QMessageBox::DestructiveRole);
    QPushButton* keep = question.addButton(QStringLiteral("保留"), QMessageBox::RejectRole);
    question.setDefaultButton(keep);
    question.setEscapeButton(keep);
    question.exec();
    if (question.clickedButton() != give_up)
        return;
    std::error_code error;
    if (!std::filesystem::remove(job_, error) && error) {
        emit warning(QStringLiteral("无法删除 %1：%2").arg(shown_name(job_), QString::fromStdString(error.message())));
        return;
    }
    run_log::info("已放弃未完成的合成 " + base.toStdString());
    hide();
    job_.clear();
    offer_unfinished_jobs();
}

void ResultRow::ask_to_go_on(const QString& text, const std::filesystem::path& job)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), text + QStringLiteral("！"), QMessageBox::Ok,
                    window());
    QPushButton* go_on = box.addButton(QStringLiteral("继续合成"), QMessageBox::AcceptRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    if (box.clickedButton() == go_on)
        emit resume_requested(job);
}

void ResultRow::toggle_playback()
{
    if (player_ && player_->state() == QMediaPlayer::PlayingState)
        return player_->stop();
    if (!player_) {
        player_ = new QMediaPlayer(this);
        connect(player_, &QMediaPlayer::stateChanged, this, [this](QMediaPlayer::State state) {
            play_button_->setText(state == QMediaPlayer::PlayingState ? QStringLiteral("停止")
                                                                      : QStringLiteral("播放"));
        });
    }
    play();
}

void ResultRow::play()
{
    if (format_ != QStringLiteral("pcm")) {
        player_->setMedia(QUrl::fromLocalFile(path_));
    } else {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) {
            emit warning(QStringLiteral("无法打开音频文件 ") + path_);
            return;
        }
        player_->setMedia(QMediaContent());
        pcm_stream_.close();
        pcm_stream_.setData(pcm_as_wav(file.readAll()));
        pcm_stream_.open(QIODevice::ReadOnly);
        player_->setMedia(QMediaContent(), &pcm_stream_);
    }
    player_->play();
}

void ResultRow::stop_playback()
{
    if (player_)
        player_->stop();
}

void ResultRow::open_folder()
{
    open_or_show(QUrl::fromLocalFile(QFileInfo(path_).absolutePath()), QStringLiteral("文件夹"), window());
}

void ResultRow::copy_path()
{
    QGuiApplication::clipboard()->setText(QDir::toNativeSeparators(path_));
    copy_path_button_->setText(QStringLiteral("已复制"));
    copied_shown_.start();
}
