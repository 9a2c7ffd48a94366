// The last composition's file at hand: its name, how long it plays and its size, listened to
// inside the program, its folder opened, its path copied. Also the one way every button and
// link of the window opens a folder or a page, with a dialog when the desktop cannot.
#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "GUI.h"
#include "audio_duration.h"
#include "grid_cells.h"
#include "icon_font.h"
#include "style_sheets.h"

namespace {

QPushButton* row_button(const QString& text, const QString& object_name)
{
    auto* button = new QPushButton(text);
    button->setFont(fa::icon_font(16));
    button->setObjectName(object_name);
    return button;
}

// A hidden widget keeps its room, so that nothing below or beside it moves when it shows.
void keep_room_when_hidden(QWidget* widget)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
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

}  // namespace

// Below the progress row; hidden, but with its room kept, until the first composition has a file.
void MainUi::build_result_row()
{
    right_arg6_widget = place(right_layout, new QWidget, {6, 0, 1, 9});
    right_arg6_layout = new QGridLayout(right_arg6_widget);
    result_file_label = place(right_arg6_layout, new QLabel, {6, 0, 1, 6});
    result_file_label->setObjectName(QStringLiteral("result_file_lable"));
    result_file_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    play_result_button = place(right_arg6_layout,
                               row_button(QStringLiteral("播放"), QStringLiteral("play_result_button")), {6, 6, 1, 1});
    open_result_folder_button =
        place(right_arg6_layout, row_button(QStringLiteral("打开文件夹"), QStringLiteral("open_result_folder_button")),
              {6, 7, 1, 1});
    copy_result_path_button =
        place(right_arg6_layout, row_button(QStringLiteral("复制路径"), QStringLiteral("copy_result_path_button")),
              {6, 8, 1, 1});
    build_unfinished_buttons();
    keep_room_when_hidden(right_arg6_widget);
    right_arg6_widget->hide();

    connect(play_result_button, &QPushButton::clicked, this, &MainUi::toggle_result_playback);
    connect(open_result_folder_button, &QPushButton::clicked, this, [this] {
        open_or_show(QUrl::fromLocalFile(QFileInfo(result_path_).absolutePath()), QStringLiteral("文件夹"));
    });
    connect(copy_result_path_button, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(QDir::toNativeSeparators(result_path_)); });
}

QString MainUi::result_row_style_rules() const
{
    // Wide enough for their texts at the icon font's size.
    return QStringLiteral("QLabel#result_file_lable{color:#232C51;font-size:14px;}") +
           sheets::blue_button(play_result_button->objectName(), 60, 25) +
           sheets::blue_button(open_result_folder_button->objectName(), 110, 25) +
           sheets::blue_button(copy_result_path_button->objectName(), 100, 25) +
           sheets::blue_button(resume_result_button->objectName(), 100, 25) +
           sheets::blue_button(discard_job_button->objectName(), 100, 25);
}

// The row names the composition's one file, or what it can go on from; a composition with neither
// leaves the last row as it was.
void MainUi::show_result(const synthesis::ComposeResult& result)
{
    if (result.audio_file.empty() && !result.job_file.empty())
        return show_unfinished(result);
    if (result.audio_file.empty())
        return;
    stop_result_playback();
    show_row_buttons(false);
    const QFileInfo file(QFile::decodeName(result.audio_file.c_str()));
    result_path_ = file.absoluteFilePath();
    result_format_ = file.suffix();
    const auto duration = synthesis::audio_duration(result.audio_file, result_format_.toStdString());
    const QString shown_duration =
        duration ? QString::fromStdString(synthesis::minutes_seconds(*duration)) : QStringLiteral("--:--");
    const bool with_subtitles = result.subtitles && !result.subtitles->file.empty();
    result_file_label->setText(QStringLiteral("%1    时长 %2    大小 %3")
                                   .arg(file.fileName(), shown_duration, QLocale().formattedDataSize(file.size())) +
                               (with_subtitles ? QStringLiteral("    已生成字幕") : QString()));
    right_arg6_widget->show();
}

void MainUi::toggle_result_playback()
{
    if (result_player_ && result_player_->state() == QMediaPlayer::PlayingState)
        return result_player_->stop();
    if (!result_player_) {
        result_player_ = new QMediaPlayer(this);
        connect(result_player_, &QMediaPlayer::stateChanged, this, [this](QMediaPlayer::State state) {
            play_result_button->setText(state == QMediaPlayer::PlayingState ? QStringLiteral("停止")
                                                                            : QStringLiteral("播放"));
        });
    }
    if (result_format_ != QStringLiteral("pcm")) {
        result_player_->setMedia(QUrl::fromLocalFile(result_path_));
    } else {
        QFile file(result_path_);
        if (!file.open(QIODevice::ReadOnly))
            return warning_box_kong(QStringLiteral("无法打开音频文件 ") + result_path_);
        result_player_->setMedia(QMediaContent());
        pcm_stream_.close();
        pcm_stream_.setData(pcm_as_wav(file.readAll()));
        pcm_stream_.open(QIODevice::ReadOnly);
        result_player_->setMedia(QMediaContent(), &pcm_stream_);
    }
    result_player_->play();
}

void MainUi::stop_result_playback()
{
    if (result_player_)
        result_player_->stop();
}

void MainUi::open_or_show(const QUrl& url, const QString& what)
{
    if (QDesktopServices::openUrl(url))
        return;
    const bool local = url.isLocalFile();
    const QString where = local ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("无法打开%1，请复制下面的%2后自行打开！\n%3")
                        .arg(what, local ? QStringLiteral("路径") : QStringLiteral("地址"), where),
                    QMessageBox::Ok, this);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);  // so that the path can be copied
    box.exec();
}
