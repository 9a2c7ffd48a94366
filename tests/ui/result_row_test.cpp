// The result row on the real window: the composition's file, played to its end on a null audio
// sink, its folder opened, its path copied.
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include "GUI.h"
#include "ui_fixture.h"

using namespace ui_test;

namespace {

// A handler whose method does not exist: the desktop then reports that it could not open the URL.
class FailingHandler : public QObject {};

}  // namespace

class ResultRowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void the_row_waits_hidden_in_its_room();
    void a_composition_shows_its_file_data();
    void a_composition_shows_its_file();
    void the_row_stays_across_panels_and_the_next_result_replaces_it();
    void the_row_tells_that_subtitles_were_written();
    void a_folder_the_desktop_cannot_open_is_shown_to_copy();
    void the_path_is_copied();
    void the_copy_button_says_so_for_a_moment();

private:
    void compose(const QString& text, const QString& format);
    std::unique_ptr<JobFixture> fixture;
};

// No sound device here: GStreamer plays into a sink that drops the sound, as fast as it is decoded.
void ResultRowTest::initTestCase()
{
    qputenv("QT_GSTREAMER_PLAYBIN_AUDIOSINK", "fakesink");
}

void ResultRowTest::init()
{
    fixture = std::make_unique<JobFixture>();
}

void ResultRowTest::cleanup()
{
    fixture->settle();
    fixture.reset();
}

void ResultRowTest::compose(const QString& text, const QString& format)
{
    fixture->fill_form("demo-appkey", "demo-token", text);
    fixture->window.right_bar_widget_format_input->setCurrentText(format);
    fixture->compose_and_wait();
    fixture->settle();
}

void ResultRowTest::the_row_waits_hidden_in_its_room()
{
    QWidget* row = fixture->window.result_row;
    QVERIFY(row->isHidden());
    QVERIFY2(row->sizePolicy().retainSizeWhenHidden(), "the form does not move when the row appears");
    const QRect compose_button = fixture->window.compose_voice_button->geometry();
    compose("你好。", "wav");
    QVERIFY(row->isVisible());
    QCOMPARE(fixture->window.compose_voice_button->geometry(), compose_button);
}

void ResultRowTest::a_composition_shows_its_file_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("text");
    QTest::newRow("mp3, joined pieces") << "mp3" << chunk_sentences(3);
    QTest::newRow("wav") << "wav"
                         << "春天来了，山上的花都开了。";
    QTest::newRow("pcm") << "pcm"
                         << "夏天的风从水面上吹过来。";
}

// Shown, then played to its end: the button says "停止" while it plays and "播放" again after.
void ResultRowTest::a_composition_shows_its_file()
{
    QFETCH(QString, format);
    QFETCH(QString, text);
    compose(text, format);

    QDir audio(QString::fromStdString((fixture->path() / "audioFiles").string()));
    const QStringList whole = audio.entryList({"*__." + format});
    const QStringList files = whole.isEmpty() ? audio.entryList({"*__0." + format}) : whole;
    QCOMPARE(files.size(), 1);
    const QString shown = fixture->window.result_row->file_label()->text();
    static const QRegularExpression form(QStringLiteral("^(\\S+)    时长 (\\d\\d):(\\d\\d)    大小 \\d"));
    const QRegularExpressionMatch parts = form.match(shown);
    QVERIFY2(parts.hasMatch(), qPrintable(shown));
    QCOMPARE(parts.captured(1), files.first());
    QVERIFY2(parts.captured(2).toInt() * 60 + parts.captured(3).toInt() > 0, qPrintable(shown));

    QPushButton* play = fixture->window.result_row->play_button();
    QCOMPARE(play->text(), QString("播放"));
    auto* player = fixture->window.findChild<QMediaPlayer*>();
    QVERIFY(!player);  // made at the first press
    QTest::mouseClick(play, Qt::LeftButton);
    player = fixture->window.findChild<QMediaPlayer*>();
    QVERIFY(player);
    QTRY_COMPARE_WITH_TIMEOUT(play->text(), QString("停止"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::EndOfMedia, 30000);
    QCOMPARE(player->state(), QMediaPlayer::StoppedState);
    QCOMPARE(play->text(), QString("播放"));
}

void ResultRowTest::the_row_stays_across_panels_and_the_next_result_replaces_it()
{
    compose("你好。", "wav");
    const QString first = fixture->window.result_row->file_label()->text();
    QTest::mouseClick(fixture->window.left_button_2, Qt::LeftButton);
    QTest::mouseClick(fixture->window.left_button_1, Qt::LeftButton);
    QVERIFY(fixture->window.result_row->isVisible());
    QCOMPARE(fixture->window.result_row->file_label()->text(), first);

    compose("早上好。", "mp3");
    QVERIFY2(fixture->window.result_row->file_label()->text().contains(".mp3"),
             qPrintable(fixture->window.result_row->file_label()->text()));
}

void ResultRowTest::the_row_tells_that_subtitles_were_written()
{
    fixture->window.compose_subtitles_check->setChecked(true);
    compose("你好。", "wav");
    const QString with = fixture->window.result_row->file_label()->text();
    QVERIFY2(with.endsWith(QStringLiteral("    已生成字幕")), qPrintable(with));

    fixture->window.compose_subtitles_check->setChecked(false);
    compose("早上好。", "wav");
    const QString without = fixture->window.result_row->file_label()->text();
    QVERIFY2(!without.contains(QStringLiteral("字幕")), qPrintable(without));
}

void ResultRowTest::a_folder_the_desktop_cannot_open_is_shown_to_copy()
{
    compose("你好。", "wav");
    FailingHandler handler;
    QDesktopServices::setUrlHandler("file", &handler, "no_such_method");
    QTest::mouseClick(fixture->window.result_row->open_folder_button(), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("file");

    const QString folder = QDir(QString::fromStdString(fixture->path().string())).absoluteFilePath("audioFiles");
    QCOMPARE(fixture->dialogs.texts().last(), "无法打开文件夹，请复制下面的路径后自行打开！\n" + folder);
}

void ResultRowTest::the_path_is_copied()
{
    compose("你好。", "pcm");
    QTest::mouseClick(fixture->window.result_row->copy_path_button(), Qt::LeftButton);
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY2(QFileInfo(copied).isAbsolute() && QFileInfo::exists(copied) && copied.endsWith("__0.pcm"),
             qPrintable(copied));
}

// The button says for a moment that the path was copied, then its own label again.
void ResultRowTest::the_copy_button_says_so_for_a_moment()
{
    compose("你好。", "mp3");
    QPushButton* copy = fixture->window.result_row->copy_path_button();
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(copy->text(), QString("已复制"));
    QTRY_COMPARE_WITH_TIMEOUT(copy->text(), QString("复制路径"), 10000);
}

QTEST_MAIN(ResultRowTest)
#include "result_row_test.moc"
