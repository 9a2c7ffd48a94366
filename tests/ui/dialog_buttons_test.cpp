// The window's dialogs on real widgets with Qt's Simplified Chinese translations loaded, as the
// program loads them: every button a user reads in them is in Chinese, the toolkit's own
// (OK, the file dialog's) and the window's.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTranslator>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>

#include "GUI.h"
#include "ui_fixture.h"

using namespace ui_test;
using namespace std::chrono_literals;
using standin::FaultKind;
using standin::Step;

namespace {

// The buttons among `texts` with no Chinese character in them.
QStringList not_in_chinese(const QStringList& texts)
{
    static const QRegularExpression chinese(QStringLiteral("\\p{Han}"));
    QStringList foreign;
    for (const QString& text : texts)
        if (!text.contains(chinese))
            foreign << text;
    return foreign;
}

// Holds every synthesis answer back, so that a run is surely still going when it is looked at.
const standin::Fault held_synthesis{FaultKind::delay, 0, 300ms, -1};

// A chunked run cancelled after its first piece: it leaves a job file to go on with.
void leave_a_job(JobFixture& job)
{
    job.service().add_fault(Step::synthesis_check, held_synthesis);
    job.window.right_bar_widget_text_input->setPlainText(chunk_sentences(4));
    job.press_compose();
    QTRY_VERIFY_WITH_TIMEOUT(job.window.compose_progress_bar->value() >= 1, job_timeout_ms);
    job.window.cancel_compose();
    job.wait_for_end();
    job.service().clear_faults();
}

using Scene = std::function<void(JobFixture&)>;

}  // namespace

Q_DECLARE_METATYPE(Scene)

class DialogButtonsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void every_button_of_a_dialog_is_in_chinese_data();
    void every_button_of_a_dialog_is_in_chinese();
    void the_file_dialog_is_in_chinese();

private:
    QTranslator qt_translations;
};

void DialogButtonsTest::initTestCase()
{
    if (!qt_translations.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        QSKIP("Qt's Simplified Chinese translations are not installed (Debian package qttranslations5-l10n)");
    QCoreApplication::installTranslator(&qt_translations);
}

void DialogButtonsTest::every_button_of_a_dialog_is_in_chinese_data()
{
    QTest::addColumn<Scene>("scene");

    QTest::newRow("a failed check") << Scene([](JobFixture& job) {
        job.window.right_bar_widget_appkey_input->clear();
        job.compose_and_wait();
    });
    QTest::newRow("a result that can go on") << Scene(leave_a_job);
    QTest::newRow("giving up a job left unfinished") << Scene([](JobFixture& job) {
        leave_a_job(job);
        MainUi next(job.config());
        QTest::mouseClick(next.result_row->discard_button(), Qt::LeftButton);
    });
    QTest::newRow("closing during a run") << Scene([](JobFixture& job) {
        job.service().add_fault(Step::synthesis_check, held_synthesis);
        job.window.right_bar_widget_text_input->setPlainText(chunk_sentences(2));
        job.press_compose();
        job.dialogs.button_to_click = "返回";
        job.window.close();
        job.dialogs.button_to_click.clear();
        job.wait_for_end();
    });
    QTest::newRow("a text file over the text") << Scene([](JobFixture& job) {
        test_support::write_file(job.path() / "章.txt", "第一章。");
        job.window.load_text_files({QString::fromStdString((job.path() / "章.txt").string())});
    });
}

void DialogButtonsTest::every_button_of_a_dialog_is_in_chinese()
{
    QFETCH(Scene, scene);
    JobFixture job;
    job.fill_form("demo-appkey", "demo-token", "早上好。");

    scene(job);
    job.settle();

    QVERIFY(!job.dialogs.seen.empty());
    for (const SeenDialog& dialog : job.dialogs.seen)
        QVERIFY2(not_in_chinese(dialog.buttons).isEmpty(), qPrintable(dialog.text + ": " + dialog.buttons.join(", ")));
}

// "打开文本" opens the toolkit's own file dialog; it is cancelled as soon as it is read.
void DialogButtonsTest::the_file_dialog_is_in_chinese()
{
    const LoggedWorkDir dir;
    MainUi window;
    window.show();
    QStringList buttons;
    QTimer reader;
    connect(&reader, &QTimer::timeout, [&buttons] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        for (const QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>())
            for (const QAbstractButton* button : box->buttons())
                buttons << button->text();
        dialog->reject();
    });
    reader.start(10);

    QTest::mouseClick(window.open_text_button, Qt::LeftButton);

    QVERIFY(!buttons.isEmpty());
    QCOMPARE(not_in_chinese(buttons), QStringList());
}

QTEST_MAIN(DialogButtonsTest)
#include "dialog_buttons_test.moc"
