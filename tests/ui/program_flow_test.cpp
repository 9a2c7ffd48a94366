// The program from start to end, through its own entry: the window is closed with its close
// button while the event loop runs, and the run log ends with the end banner.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <filesystem>

#include "GUI.h"
#include "run_log.h"
#include "service_fixture.h"
#include "ui_fixture.h"

// The program's entry, built into this test under another name.
int talvenir_entry(int argc, char* argv[]);

using namespace ui_test;

namespace {

struct SeenAtClose {
    bool window_found = false;
    bool window_visible = false;
};
SeenAtClose seen_at_close;

// Runs as soon as the entry has made its application object: once the event loop is
// running, the window's close button is pressed, as a user would.
void press_close_once_running()
{
    QTimer::singleShot(0, [] {
        MainUi* window = the_window();
        seen_at_close = {window != nullptr, window != nullptr && window->isVisible()};
        if (window)
            QTest::mouseClick(window->left_close, Qt::LeftButton);
    });
    // Should the press not end the loop, the test fails instead of hanging.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(99); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(press_close_once_running)

class ProgramFlowTest : public QObject {
    Q_OBJECT

private slots:
    void the_close_button_ends_the_run();
};

void ProgramFlowTest::the_close_button_ends_the_run()
{
    const test_support::TempWorkDir dir;
    link_images();
    char program[] = "talvenir";
    char* argv[] = {program, nullptr};
    int argc = 1;

    const int code = talvenir_entry(argc, argv);
    run_log::close();

    QVERIFY(seen_at_close.window_found);
    QVERIFY(seen_at_close.window_visible);
    QCOMPARE(code, 0);
    const std::vector<Record> records = records_of(test_support::read_file(run_log::file_name));
    QCOMPARE(messages(records),
             (QStringList{QString::fromStdString(run_log::banner("开始记录")), "首次进行语音合成无json信息文件",
                          QString::fromStdString(run_log::banner("结束记录"))}));
}

QTEST_APPLESS_MAIN(ProgramFlowTest)
#include "program_flow_test.moc"
