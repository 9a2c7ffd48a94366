// Texts from files on real widgets: the cost line under the text box, opening and dropping files,
// and batches of files composed against the stand-in, read back from the list, the dialogs, the
// audio folder and the run log.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "GUI.h"
#include "sample_text.h"
#include "sentence_cutter.h"
#include "service_fixture.h"
#include "ui_fixture.h"
#include "voiceComposeByUrl.h"

using namespace ui_test;
using namespace std::chrono_literals;
using standin::Fault;
using standin::FaultKind;
using standin::Step;

namespace {

const QString red_sheet = QStringLiteral("QLabel{color:red;}");

std::filesystem::path write_text(const std::filesystem::path& path, const std::string& bytes)
{
    test_support::write_file(path, bytes);
    return path;
}

QString qpath(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

QStringList states(const QTreeWidget* list)
{
    QStringList shown;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        shown << list->topLevelItem(i)->text(0) + " " + list->topLevelItem(i)->text(1);
    return shown;
}

// Sends what a desktop sends when `data` is dragged onto `target` and let go.
void drop_on(QWidget* target, QMimeData* data)
{
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

QMimeData* files_data(const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// Answers the next question box with the button of `answer`, as a user would; plain message boxes
// are read and dismissed.
class Answerer : public QObject {
public:
    explicit Answerer(QString answer) : answer_(std::move(answer))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen << box->text();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == answer_)
                    return button->click();
            box->accept();
        });
        timer_.start(10);
    }
    QStringList seen;

private:
    QString answer_;
    QTimer timer_;
};

}  // namespace

class TextsTest : public QObject {
    Q_OBJECT

private slots:
    void the_widgets_sit_by_the_text_box();
    void the_cost_line_data();
    void the_cost_line();
    void the_cost_line_follows_the_voice_and_the_rate();
    void a_megabyte_of_text_is_counted_as_the_cutter_cuts_it();
    void a_commercial_voice_over_the_limit_is_not_sent();

    void one_file_is_loaded_or_refused_data();
    void one_file_is_loaded_or_refused();
    void a_text_in_the_box_is_replaced_only_when_confirmed_data();
    void a_text_in_the_box_is_replaced_only_when_confirmed();
    void a_dropped_file_is_loaded_and_a_dropped_text_is_not_taken();
    void a_paste_is_taken_whole_data();
    void a_paste_is_taken_whole();
    void a_long_paste_is_composed_whole();
    void the_open_dialog_takes_several_files_for_a_batch();

    void a_batch_of_three_goes_on_after_a_failure();
    void a_cancel_in_the_middle_marks_the_rest();
    void closing_the_window_finishes_the_current_file_only();
    void a_batch_needs_the_forms_settings();
    void the_batch_list_takes_its_room_from_the_text_box_data();
    void the_batch_list_takes_its_room_from_the_text_box();

    void cleanup();

private:
    // A window on the stand-in whose form is filled but for the text.
    void prepare(const QString& voice = QStringLiteral("小云"));
    // Three chapters in the working directory, in the order they are composed.
    QStringList chapters(const QString& first, const QString& second, const QString& third);
    QStringList chapters(int count);
    void wait_for_batch_end();
    std::unique_ptr<JobFixture> fixture;
};

void TextsTest::cleanup()
{
    if (!fixture)
        return;
    fixture->settle();
    fixture.reset();
}

void TextsTest::prepare(const QString& voice)
{
    fixture = std::make_unique<JobFixture>();
    fixture->fill_form("demo-appkey", "demo-token", QString());
    fixture->window.right_bar_widget_voice_input->setCurrentText(voice);
}

QStringList TextsTest::chapters(const QString& first, const QString& second, const QString& third)
{
    const std::filesystem::path folder = fixture->path() / "小说";
    std::filesystem::create_directory(folder);
    QStringList paths;
    int number = 1;
    for (const QString& text : {first, second, third})
        paths << qpath(write_text(folder / ("第0" + std::to_string(number++) + "章.txt"), text.toStdString()));
    return paths;
}

QStringList TextsTest::chapters(int count)
{
    QStringList paths;
    for (int number = 1; number <= count; ++number)
        paths << qpath(write_text(fixture->path() / ("第" + std::to_string(number) + "章.txt"), "章。"));
    return paths;
}

// The summary dialog ends the batch.
void TextsTest::wait_for_batch_end()
{
    QTRY_VERIFY_WITH_TIMEOUT(fixture->window.compose_voice_button->isEnabled() && !fixture->dialogs.seen.empty(),
                             job_timeout_ms);
    fixture->settle();
}

void TextsTest::the_widgets_sit_by_the_text_box()
{
    const LoggedWorkDir dir;
    MainUi window;
    QCOMPARE(cell_of(window.right_arg2_layout, window.open_text_button), (GridCell{3, 0, 1, 1}));
    QCOMPARE(cell_of(window.right_arg2_layout, window.text_cost_label), (GridCell{3, 1, 1, 8}));
    QCOMPARE(cell_of(window.right_arg2_layout, window.right_bar_widget_text_input), (GridCell{2, 1, 1, 8}));
    QCOMPARE(window.open_text_button->text(), QString("打开文本"));
    QVERIFY(window.batch_panel->isHidden());
}

void TextsTest::the_cost_line_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("voice");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("red");

    const QString sentence = QStringLiteral("春").repeated(199) + QStringLiteral("。");
    QTest::newRow("short text") << QStringLiteral("中").repeated(254) << "小云"
                                << "共 254 字 · 短文本 · 音频约 1 分 40 秒（按每秒 2.5 字估计）" << false;
    QTest::newRow("chunks") << sentence.repeated(5) << "小云"
                            << "共 1,000 字 · 分 5 段 · 音频约 6 分 34 秒（按每秒 2.5 字估计）" << false;
    QTest::newRow("long-text task") << sentence.repeated(5) << "艾媛(商用)"
                                    << "共 1,000 字 · 长文本任务 · 音频约 5 分 40 秒（按每秒 2.9 字估计）" << false;
    QTest::newRow("at the limit") << QStringLiteral("中").repeated(100000) << "艾凡(商用)"
                                  << "共 100,000 字 · 长文本任务 · 音频约 9 小时 26 分（按每秒 2.9 字估计）" << false;
    QTest::newRow("over the limit") << QStringLiteral("中").repeated(100001) << "艾凡(商用)"
                                    << "共 100,001 字，超过长文本语音合成的上限 100,000 字，无法合成" << true;
    QTest::newRow("white space only") << " \n\u3000"
                                      << "小云"
                                      << "共 3 字 · 短文本 · 没有可朗读的内容" << false;
    QTest::newRow("empty") << ""
                           << "小云"
                           << "" << false;
}

void TextsTest::the_cost_line()
{
    QFETCH(QString, text);
    QFETCH(QString, voice);
    QFETCH(QString, line);
    QFETCH(bool, red);
    const LoggedWorkDir dir;
    MainUi window;
    window.show();
    window.right_bar_widget_text_input->setPlainText(QStringLiteral("先有一段。"));
    QTRY_VERIFY(!window.text_cost_label->text().isEmpty());

    window.right_bar_widget_voice_input->setCurrentText(voice);
    window.right_bar_widget_text_input->setPlainText(text);
    QTRY_COMPARE(window.text_cost_label->text(), line);
    QCOMPARE(window.text_cost_label->styleSheet(), red ? red_sheet : QString());
}

void TextsTest::the_cost_line_follows_the_voice_and_the_rate()
{
    const LoggedWorkDir dir;
    MainUi window;
    window.show();
    window.right_bar_widget_speech_rate_input->setText(QStringLiteral("0"));
    window.right_bar_widget_text_input->setPlainText(QStringLiteral("中").repeated(300));
    QTRY_COMPARE(window.text_cost_label->text(),
                 QString("共 300 字 · 分 1 段 · 音频约 1 分 42 秒（按每秒 2.9 字估计）"));

    window.right_bar_widget_speech_rate_input->setText(QStringLiteral("500"));
    QTRY_COMPARE(window.text_cost_label->text(), QString("共 300 字 · 分 1 段 · 音频约 56 秒（按每秒 5.4 字估计）"));
    window.right_bar_widget_speech_rate_input->setText(QStringLiteral("5.0"));
    QTRY_COMPARE(window.text_cost_label->text(), QString("共 300 字 · 分 1 段 · 语速填写有误，无法估计音频时长"));
    window.right_bar_widget_voice_input->setCurrentText(QStringLiteral("艾墨(商用)"));
    QTRY_COMPARE(window.text_cost_label->text(),
                 QString("共 300 字 · 长文本任务 · 音频约 1 分 42 秒（按每秒 2.9 字估计）"));
}

// The pieces are the cutter's own count, also for a text of a megabyte loaded from a file.
void TextsTest::a_megabyte_of_text_is_counted_as_the_cutter_cuts_it()
{
    const LoggedWorkDir dir;
    MainUi window;
    window.show();
    std::string text;
    for (int i = 0; text.size() < 1'000'000; ++i)
        text += std::string(3 * (1 + i % 250), 'a') + "。";  // sentences of 3 to 750 characters
    const std::size_t pieces = synthesis::cut_text(text, synthesis::short_text_limit).size();
    window.load_text_files({qpath(write_text(dir.path() / "长.txt", text))});

    const QString expected_start =
        QStringLiteral("共 %1 字 · 分 %2 段")
            .arg(QLocale(QLocale::English).toString(static_cast<qulonglong>(synthesis::code_points(text))))
            .arg(QLocale(QLocale::English).toString(static_cast<qulonglong>(pieces)));
    QTRY_VERIFY2(window.text_cost_label->text().startsWith(expected_start), qPrintable(window.text_cost_label->text()));
}

void TextsTest::a_commercial_voice_over_the_limit_is_not_sent()
{
    prepare(QStringLiteral("艾婷(商用)"));
    fixture->window.right_bar_widget_text_input->setPlainText(QStringLiteral("中").repeated(100001));
    fixture->compose_and_wait();

    QCOMPARE(fixture->dialogs.texts(),
             QStringList{"文本共 100,001 字，超过长文本语音合成的上限 100,000 字，请分成几部分后再合成！"});
    QVERIFY(fixture->service().requests().empty());
    QVERIFY(fixture->records().empty());
}

void TextsTest::one_file_is_loaded_or_refused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("loaded");   // the box's text after, or empty when the file is refused
    QTest::addColumn<QString>("refusal");  // the dialog after the file's path, or empty

    QTest::newRow("UTF-8") << "a.txt" << QByteArray("第一章\r\n春。\r秋。") << "第一章\n春。\n秋。"
                           << "";
    QTest::newRow("GB18030") << "b.txt" << QByteArray("\xb5\xda\xd2\xbb\xd5\xc2") << "第一章"
                             << "";
    QTest::newRow("NUL byte") << "c.txt" << QByteArray("ab\0cd", 5) << ""
                              << "”含有 NUL 字节，不是文本文件！";
    QTest::newRow("not a text") << "d.bin" << QByteArray("ab\xff\xff") << ""
                                << "”不是 UTF-8、UTF-16 或 GB18030 编码的文本！";
    QTest::newRow("10 MB + 1") << "e.txt" << QByteArray(10 * 1024 * 1024 + 1, 'a') << ""
                               << "”大于 10 MB，不能作为文本合成！";
    QTest::newRow("a folder") << "folder" << QByteArray() << ""
                              << "”是一个文件夹，不是文本文件！";
    QTest::newRow("unreadable") << "gone.txt" << QByteArray() << ""
                                << "”无法打开：" + QString::fromLocal8Bit(std::strerror(ENOENT)) + "！";
}

// A refused file leaves the box as it was and says why, naming the file.
void TextsTest::one_file_is_loaded_or_refused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, loaded);
    QFETCH(QString, refusal);
    const LoggedWorkDir dir;
    DialogCloser dialogs;
    MainUi window;
    window.show();
    const std::filesystem::path path = dir.path() / name.toStdString();
    if (name == "folder")
        std::filesystem::create_directory(path);
    else if (name == "gone.txt")
        std::filesystem::create_symlink(dir.path() / "nowhere", path);
    else
        write_text(path, bytes.toStdString());

    window.load_text_files({qpath(path)});
    QCoreApplication::processEvents();
    QCOMPARE(window.right_bar_widget_text_input->toPlainText(), loaded);
    QCOMPARE(dialogs.texts(), refusal.isEmpty() ? QStringList() : QStringList{"文件“" + qpath(path) + refusal});
}

void TextsTest::a_text_in_the_box_is_replaced_only_when_confirmed_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("kept");
    QTest::newRow("replace") << "替换"
                             << "新的。";
    QTest::newRow("keep") << "保留原文本"
                          << "原来的。";
}

void TextsTest::a_text_in_the_box_is_replaced_only_when_confirmed()
{
    QFETCH(QString, answer);
    QFETCH(QString, kept);
    const LoggedWorkDir dir;
    Answerer user(answer);
    MainUi window;
    window.show();
    window.right_bar_widget_text_input->setPlainText(QStringLiteral("原来的。"));

    window.load_text_files({qpath(write_text(dir.path() / "新.txt", "新的。"))});
    QCOMPARE(user.seen, QStringList{"文本框中已有文本，要换成“新.txt”的内容吗？"});
    QCOMPARE(window.right_bar_widget_text_input->toPlainText(), kept);
}

void TextsTest::a_dropped_file_is_loaded_and_a_dropped_text_is_not_taken()
{
    const LoggedWorkDir dir;
    MainUi window;
    window.show();
    QWidget* const box = window.right_bar_widget_text_input->viewport();

    const std::unique_ptr<QMimeData> file(files_data({qpath(write_text(dir.path() / "章.txt", "拖进来的。"))}));
    drop_on(box, file.get());
    QTRY_COMPARE(window.right_bar_widget_text_input->toPlainText(), QString("拖进来的。"));

    window.right_bar_widget_text_input->clear();
    const auto text = std::make_unique<QMimeData>();
    text->setText(QStringLiteral("一段文字"));
    drop_on(box, text.get());
    QCoreApplication::processEvents();
    QCOMPARE(window.right_bar_widget_text_input->toPlainText(), QString("一段文字"));  // the box's own drop
    QVERIFY(window.batch_panel->isHidden());
}

void TextsTest::a_paste_is_taken_whole_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("selection_start");
    QTest::addColumn<int>("selection_end");
    QTest::addColumn<QByteArray>("pasted");  // the clipboard's bytes, as another program offers them
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("cursor");

    const QByteArray long_text = QString("春夏秋冬。").repeated(30000).toUtf8();  // over 100,000 characters
    QTest::newRow("a NUL inside") << "" << 0 << 0 << QByteArray("前面。\0后面。", 19) << "前面。后面。" << 6;
    QTest::newRow("NULs only") << "原文。" << 3 << 3 << QByteArray("\0\0", 2) << "原文。" << 3;
    QTest::newRow("over a selection") << "一二三四" << 1 << 3 << QByteArray("五") << "一五四" << 2;
    QTest::newRow("long, into the middle")
        << "开头。结尾。" << 3 << 3 << long_text << "开头。" + QString::fromUtf8(long_text) + "结尾。" << 3;
    QTest::newRow("long with a NUL, over a selection")
        << "开头。中间。结尾。" << 3 << 6 << long_text + QByteArray("\0末句。", 10)
        << "开头。" + QString::fromUtf8(long_text) + "末句。结尾。" << 3;
}

// Pasted with Ctrl+V: the text goes in at the cursor, in place of the selection, without its NULs
// and all of what follows them; after a short paste the cursor stands after it, after a long one
// at its start.
void TextsTest::a_paste_is_taken_whole()
{
    QFETCH(QString, before);
    QFETCH(int, selection_start);
    QFETCH(int, selection_end);
    QFETCH(QByteArray, pasted);
    QFETCH(QString, after);
    QFETCH(int, cursor);

    const LoggedWorkDir dir;
    MainUi window;
    window.show();
    QTextEdit* box = window.right_bar_widget_text_input;
    box->setPlainText(before);
    QTextCursor selection = box->textCursor();
    selection.setPosition(selection_start);
    selection.setPosition(selection_end, QTextCursor::KeepAnchor);
    box->setTextCursor(selection);
    auto* offered = new QMimeData;
    offered->setData("text/plain", pasted);
    QGuiApplication::clipboard()->setMimeData(offered);

    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);

    QCOMPARE(box->toPlainText(), after);
    QCOMPARE(box->textCursor().position(), cursor);
    QVERIFY(!box->textCursor().hasSelection());
}

// Ten megabytes pasted reach the composition whole: the cost line counts them, the job takes them.
void TextsTest::a_long_paste_is_composed_whole()
{
    prepare();
    const std::string text = test_support::chinese_text(3'500'000);
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    QTextEdit* box = fixture->window.right_bar_widget_text_input;
    box->setFocus();
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(box->toPlainText().toStdString(), text);

    QTRY_VERIFY2(fixture->window.text_cost_label->text().startsWith("共 3,500,000 字"),
                 qPrintable(fixture->window.text_cost_label->text()));
    fixture->service().add_fault(Step::synthesis_check, {FaultKind::delay, 0, 200ms, -1});
    fixture->press_compose();
    QTRY_VERIFY_WITH_TIMEOUT(!fixture->service().requests(Step::synthesis_check).empty(), job_timeout_ms);
    fixture->window.cancel_compose();
    fixture->wait_for_end();
    QVERIFY(fixture->dialogs.first_lines().front().startsWith("已取消"));
    QVERIFY2(fixture->log().find("text = " + text + "\n") != std::string::npos, "the text is logged whole");
}

// The button's dialog lets several text files be chosen at once; chosen together they are a batch.
void TextsTest::the_open_dialog_takes_several_files_for_a_batch()
{
    prepare();
    const QStringList paths = chapters("第一章。", "第二章。", "第三章。");
    QString filter;
    QTimer chooser;
    connect(&chooser, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->fileMode() != QFileDialog::ExistingFiles)
            return;
        chooser.stop();
        filter = dialog->selectedNameFilter();
        dialog->setDirectory(QFileInfo(paths[0]).path());
        // Typed into the name field itself: selectFile() leaves the field alone once it has the focus,
        // which the dialog gives it at a moment of its own, and an empty field accepts nothing.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("\"第03章.txt\" \"第01章.txt\"");
        static_cast<QDialog*>(dialog)->accept();
    });
    chooser.start(10);
    fixture->window.open_text_button->click();
    wait_for_batch_end();

    QCOMPARE(filter, QString("文本文件 (*.txt)"));
    QCOMPARE(states(fixture->window.batch_panel->list()), (QStringList{"第01章.txt 完成", "第03章.txt 完成"}));
}

// Each file a full long-text composition named after its source; the second's submission is refused.
void TextsTest::a_batch_of_three_goes_on_after_a_failure()
{
    prepare(QStringLiteral("艾媛(商用)"));
    const QStringList paths = chapters("第一章。", "第二章。", "第三章。");
    fixture->service().add_fault(Step::long_submit, {FaultKind::delay, 0, 0ms, 1});  // the first goes through
    fixture->service().add_fault(Step::long_submit, {FaultKind::status, 500, 0ms, 1});

    // Dropped in another order; composed in the order of their names, as the list shows.
    const std::unique_ptr<QMimeData> dropped(files_data({paths[2], paths[0], paths[1]}));
    drop_on(fixture->window.right_bar_widget_text_input->viewport(), dropped.get());
    QTRY_VERIFY(!fixture->window.compose_voice_button->isEnabled());
    QVERIFY(!fixture->window.open_text_button->isEnabled());
    QVERIFY(fixture->window.batch_panel->isVisible());
    wait_for_batch_end();

    const QStringList shown = states(fixture->window.batch_panel->list());
    QCOMPARE(shown.size(), 3);
    QCOMPARE(shown[0], QString("第01章.txt 完成"));
    QVERIFY2(shown[1].startsWith("第02章.txt 失败："), qPrintable(shown[1]));
    QCOMPARE(shown[2], QString("第03章.txt 完成"));
    QCOMPARE(audio_files(fixture->path()), (QStringList{"第01章.mp3", "第03章.mp3"}));
    QCOMPARE(fixture->dialogs.seen.size(), std::size_t{1});
    const QStringList summary = fixture->dialogs.texts().front().split('\n');
    QCOMPARE(summary.size(), 2);
    QCOMPARE(summary[0], QString("批量合成结束：完成 2 个，失败 1 个，已取消 0 个！"));
    QVERIFY2(summary[1].startsWith("第02章.txt："), qPrintable(summary[1]));
    QCOMPARE(fixture->window.batch_panel->progress_label()->text(), QString("文件 3/3：第03章.txt"));
    // The last file finished; the failed one did not take the row.
    QVERIFY(fixture->window.result_row->isVisible());
    QVERIFY2(fixture->window.result_row->file_label()->text().startsWith("第03章.mp3 "),
             qPrintable(fixture->window.result_row->file_label()->text()));

    const QStringList lines = as_lines(fixture->records());
    int at = lines.indexOf("INFO 批量合成开始：共 3 个文件");
    QVERIFY(at >= 0);
    for (int i = 0; i < 3; ++i) {
        at = lines.indexOf("INFO 合成文件 " + QString::number(i + 1) + "/3：" + paths[i], at);
        QVERIFY2(at >= 0, qPrintable(paths[i]));
        QVERIFY(lines.indexOf(QStringLiteral("INFO file_name = 第0%1章").arg(i + 1), at) > at);
    }
    QCOMPARE(lines.count("INFO 音频合成成功"), 2);
    QCOMPARE(lines.last(), QString("INFO 批量合成结束：完成 2 个，失败 1 个，已取消 0 个"));
}

// Chunked chapters, each answer held back: the second is cancelled in its pieces, the third never sent.
void TextsTest::a_cancel_in_the_middle_marks_the_rest()
{
    prepare();
    fixture->service().add_fault(Step::synthesis_check, {FaultKind::delay, 0, 200ms, -1});
    const QString chapter = chunk_sentences(2);
    fixture->window.load_text_files(chapters(chapter, chapter, chapter));

    QTRY_VERIFY_WITH_TIMEOUT(states(fixture->window.batch_panel->list()).value(1) == "第02章.txt 合成中 0/2",
                             job_timeout_ms);
    QCOMPARE(states(fixture->window.batch_panel->list()).value(0), QString("第01章.txt 完成"));
    QCOMPARE(fixture->window.batch_panel->progress_label()->text(), QString("文件 2/3：第02章.txt"));
    // The first file is at hand while the second is composed, and stays once it is cancelled.
    QVERIFY2(fixture->window.result_row->file_label()->text().startsWith("第01章.mp3 "),
             qPrintable(fixture->window.result_row->file_label()->text()));
    fixture->window.cancel_compose_button->click();
    wait_for_batch_end();
    QVERIFY(fixture->window.result_row->file_label()->text().startsWith("第01章.mp3 "));

    QCOMPARE(states(fixture->window.batch_panel->list()),
             (QStringList{"第01章.txt 完成", "第02章.txt 已取消", "第03章.txt 已取消"}));
    QCOMPARE(fixture->dialogs.texts(), QStringList{"批量合成结束：完成 1 个，失败 0 个，已取消 2 个！"});
    for (const QString& name : audio_files(fixture->path()))
        QVERIFY2(!name.startsWith("第03章"), qPrintable(name));
    const QStringList lines = as_lines(fixture->records());
    QVERIFY(lines.filter("合成文件 3/3").isEmpty());
    QCOMPARE(lines.last(), QString("INFO 批量合成结束：完成 1 个，失败 0 个，已取消 2 个"));
}

// As at the program's end: the event loop is gone, the window waits for its job.
void TextsTest::closing_the_window_finishes_the_current_file_only()
{
    prepare();
    fixture->service().add_fault(Step::synthesis_check, {FaultKind::delay, 0, 200ms, -1});
    fixture->window.load_text_files(chapters("第一章。", "第二章。", "第三章。"));
    QTRY_VERIFY_WITH_TIMEOUT(states(fixture->window.batch_panel->list()).value(1) == "第02章.txt 合成中",
                             job_timeout_ms);

    fixture->window.close();
    fixture->window.wait_for_job();

    QCOMPARE(audio_files(fixture->path()), (QStringList{"第01章.mp3", "第02章.mp3"}));
    const QStringList lines = as_lines(fixture->records());
    QVERIFY(lines.contains("INFO 窗口已关闭：批量合成在当前文件后停止，第 3 个文件起不再合成"));
    QVERIFY(lines.filter("合成文件 3/3").isEmpty());
    QCOMPARE(lines.last(), QString("INFO 批量合成结束：完成 2 个，失败 0 个，已取消 1 个"));
}

// The text box plays no part, the other fields do: a missing token stops the batch before any file.
void TextsTest::a_batch_needs_the_forms_settings()
{
    prepare();
    fixture->window.right_bar_widget_token_input->clear();
    fixture->window.load_text_files(chapters("第一章。", "第二章。", "第三章。"));
    wait_for_batch_end();

    QCOMPARE(fixture->dialogs.texts(), QStringList{"未填写token！"});
    QCOMPARE(states(fixture->window.batch_panel->list()),
             (QStringList{"第01章.txt 已取消", "第02章.txt 已取消", "第03章.txt 已取消"}));
    QVERIFY(fixture->service().requests().empty());
    QVERIFY(fixture->records().empty());
}

void TextsTest::the_batch_list_takes_its_room_from_the_text_box_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("every file in view") << 3 << false;
    QTest::newRow("more than the list shows") << 9 << true;
}

// The list stands under the text box, which gives up the room it takes, so that the window keeps
// its size and nothing below the box moves; the next composition of the text box gives the room
// back. A missing token ends each job at once.
void TextsTest::the_batch_list_takes_its_room_from_the_text_box()
{
    QFETCH(int, files);
    QFETCH(bool, scrolls);
    prepare();
    MainUi& window = fixture->window;
    window.right_bar_widget_token_input->clear();
    const auto place_of = [&window](const QWidget* widget) { return widget->mapTo(&window, QPoint(0, 0)); };
    const QSize text_box = window.right_bar_widget_text_input->size();
    const QPoint button = place_of(window.compose_voice_button);
    const QSize size = window.size();

    window.load_text_files(chapters(files));
    wait_for_batch_end();
    const QTreeWidget* list = window.batch_panel->list();
    QVERIFY(list->isVisible());
    QCOMPARE(window.size(), size);
    QCOMPARE(place_of(window.compose_voice_button), button);
    QCOMPARE(window.right_bar_widget_text_input->width(), text_box.width());
    QVERIFY(window.right_bar_widget_text_input->height() < text_box.height() - list->height());
    QVERIFY(place_of(list).y() > place_of(window.text_cost_label).y() + window.text_cost_label->height());
    QVERIFY(place_of(list).y() + list->height() <= place_of(window.right_arg3_widget).y());
    QCOMPARE(list->verticalScrollBar()->maximum() > 0, scrolls);
    QVERIFY(list->visualItemRect(list->topLevelItem(0)).height() > 0);
    if (!scrolls)
        QVERIFY(list->viewport()->rect().contains(list->visualItemRect(list->topLevelItem(files - 1))));

    fixture->dialogs.seen.clear();
    fixture->compose_and_wait();
    QVERIFY(window.batch_panel->isHidden());
    QCOMPARE(window.size(), size);
    QCOMPARE(window.right_bar_widget_text_input->size(), text_box);
    QCOMPARE(place_of(window.compose_voice_button), button);
}

QTEST_MAIN(TextsTest)
#include "texts_test.moc"
