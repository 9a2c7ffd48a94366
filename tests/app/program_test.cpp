// The program's own start-to-end flow against the stand-in. Closing the window while a
// composition runs: the end banner comes at once, the composition still completes, its records
// follow the banner, no dialog is shown, and the exit status is 0. A run log that cannot be
// opened stops start-up before any window, and with a display a dialog says why. Qt's own words
// in the window are Chinese.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "GUI.h"
#include "program.h"
#include "run_log.h"
#include "service_fixture.h"
#include "ui_fixture.h"

using namespace std::chrono_literals;
using standin::Step;

namespace {

struct Scenario {
    QString voice;
    QString text;
    // Set up the stand-in so that the composition is still running when the window closes.
    std::function<void(standin::Service&)> slow_down;
    // True once the composition has reached the point at which the window is closed.
    std::function<bool(standin::Service&)> under_way;
    std::size_t expected_files;
};

// What the startup hook works with; set by each test before it runs the program.
struct Run {
    bool application_made = false;
    const Scenario* scenario = nullptr;
    standin::Service* service = nullptr;
    ui_test::DialogCloser* dialogs = nullptr;
    bool closed_while_running = false;
    bool close_at_once = false;  // without a scenario: the window is closed as soon as it is up
    bool read_qt_words = false;  // without a scenario: Qt's words read in the window, which is closed then
    QStringList qt_words{};
};
Run current;

void close_when_under_way(MainUi* window)
{
    if (!current.scenario->under_way(*current.service)) {
        QTimer::singleShot(10, [window] { close_when_under_way(window); });
        return;
    }
    current.closed_while_running = !window->compose_voice_button->isEnabled();
    QTest::mouseClick(window->left_close, Qt::LeftButton);
}

// Qt's own words in the window's widgets: a line edit's menu, a message box's button.
void read_qt_words_then_close()
{
    MainUi* window = ui_test::the_window();
    const std::unique_ptr<QMenu> menu(window->right_bar_widget_appkey_input->createStandardContextMenu());
    current.qt_words << menu->actions().value(0)->text();
    const QMessageBox box(QMessageBox::Information, QString(), QString(), QMessageBox::Ok, window);
    current.qt_words << box.button(QMessageBox::Ok)->text();
    QTest::mouseClick(window->left_close, Qt::LeftButton);
}

// Runs when the program has made its application object: compose, then close mid-way.
void compose_then_close()
{
    current.application_made = true;
    current.dialogs = new ui_test::DialogCloser;
    if (current.read_qt_words)
        QTimer::singleShot(0, read_qt_words_then_close);
    if (current.close_at_once)
        QTimer::singleShot(0, [] { QTest::mouseClick(ui_test::the_window()->left_close, Qt::LeftButton); });
    if (!current.scenario)
        return;
    QTimer::singleShot(0, [] {
        MainUi* window = ui_test::the_window();
        window->right_bar_widget_appkey_input->setText("demo-appkey");
        window->right_bar_widget_token_input->setText("demo-token");
        window->right_bar_widget_text_input->setPlainText(current.scenario->text);
        window->right_bar_widget_voice_input->setCurrentText(current.scenario->voice);
        QTest::mouseClick(window->compose_voice_button, Qt::LeftButton);
        close_when_under_way(window);
    });
    QTimer::singleShot(60000, [] { QCoreApplication::exit(99); });  // fail instead of hanging
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(compose_then_close)

class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    void a_run_log_that_cannot_be_opened_stops_start_up();
    void temporaries_left_by_a_killed_run_are_removed_at_start();
    void qts_own_words_in_the_window_are_chinese();
    void closing_lets_the_composition_finish_data();
    void closing_lets_the_composition_finish();
};

void ProgramTest::a_run_log_that_cannot_be_opened_stops_start_up()
{
    const test_support::TempWorkDir dir;
    std::filesystem::create_directory(run_log::file_name);  // a folder where the log should be
    current = {};
    char program[] = "talvenir";
    char* argv[] = {program, nullptr};
    int argc = 1;
    QCOMPARE(run_talvenir(argc, argv, synthesis::ClientConfig{}), 1);
    std::unique_ptr<ui_test::DialogCloser> dialogs(current.dialogs);
    current = {};
    // The application object is made for the dialog alone: no window comes up.
    QVERIFY(dialogs);
    QCOMPARE(dialogs->seen.size(), std::size_t{1});
    QVERIFY2(!qobject_cast<MainUi*>(dialogs->seen.front().parent), "the dialog stands alone");
    QVERIFY(dialogs->seen.front().text.startsWith(QStringLiteral("无法打开运行日志 日志.log：")));
    QVERIFY(dialogs->seen.front().text.endsWith(QStringLiteral("！")));
}

void ProgramTest::temporaries_left_by_a_killed_run_are_removed_at_start()
{
    const test_support::TempWorkDir dir;
    ui_test::link_images();
    std::filesystem::create_directory("audioFiles");
    const auto an_hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& [name, content] :
         {std::pair{"audioFiles/.AUDIO_2026121_93015__0.wav.2891734-7.part", "half an audio file"},
          std::pair{".voice_data.json.Ab3xY9", "{\"token\": \"demo-to"}}) {
        test_support::write_file(name, content);
        std::filesystem::last_write_time(name, an_hour_ago);
    }
    test_support::write_file("audioFiles/AUDIO_2026121_93015__1.wav", "a finished file");
    current = {};
    current.close_at_once = true;
    char program[] = "talvenir";
    char* argv[] = {program, nullptr};
    int argc = 1;
    QCOMPARE(run_talvenir(argc, argv, synthesis::ClientConfig{}), 0);
    run_log::close();
    std::unique_ptr<ui_test::DialogCloser> dialogs(current.dialogs);
    current = {};

    QVERIFY(!std::filesystem::exists("audioFiles/.AUDIO_2026121_93015__0.wav.2891734-7.part"));
    QVERIFY(!std::filesystem::exists(".voice_data.json.Ab3xY9"));
    QVERIFY(std::filesystem::exists("audioFiles/AUDIO_2026121_93015__1.wav"));
    const QStringList messages = ui_test::messages(ui_test::records_of(test_support::read_file(run_log::file_name)));
    QCOMPARE(messages.value(0), QString::fromStdString(run_log::banner("开始记录")));
    QCOMPARE(messages.value(1), QStringLiteral("已删除上次异常退出留下的临时文件 2 个"));
}

void ProgramTest::qts_own_words_in_the_window_are_chinese()
{
    const test_support::TempWorkDir dir;
    ui_test::link_images();
    current = {};
    current.read_qt_words = true;
    char program[] = "talvenir";
    char* argv[] = {program, nullptr};
    int argc = 1;
    QCOMPARE(run_talvenir(argc, argv, synthesis::ClientConfig{}), 0);
    run_log::close();
    std::unique_ptr<ui_test::DialogCloser> dialogs(current.dialogs);
    const QStringList words = current.qt_words;
    current = {};

    QCOMPARE(words.size(), 2);
    QVERIFY2(words[0].startsWith(QStringLiteral("撤消(&U)")), qPrintable(words[0]));
    QCOMPARE(words[1], QStringLiteral("确定"));
}

void ProgramTest::closing_lets_the_composition_finish_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("short text") << 0;
    QTest::newRow("chunks") << 1;
    QTest::newRow("long-text task") << 2;
}

void ProgramTest::closing_lets_the_composition_finish()
{
    QFETCH(int, which);
    const auto checks_seen = [](standin::Service& s) { return !s.requests(Step::synthesis_check).empty(); };
    const Scenario scenarios[] = {
        {"小云", "你好，世界。",
         [](standin::Service& s) {
             s.add_fault(Step::synthesis_check, {standin::FaultKind::delay, 0, 1500ms});
         },
         checks_seen, 1},
        {"小云", ui_test::chunk_sentences(4),
         [](standin::Service& s) {
             s.add_fault(Step::synthesis_check, {standin::FaultKind::delay, 0, 500ms, -1});
         },
         checks_seen, 4 + 1},  // the pieces and the joined file
        {"艾媛(商用)", "你好，世界。", [](standin::Service& s) { s.set_running_polls(20); },
         [](standin::Service& s) { return s.requests(Step::long_poll).size() >= 2; }, 1},
    };
    const Scenario& scenario = scenarios[which];

    const test_support::TempWorkDir dir;
    ui_test::link_images();
    test_support::LiveService live(dir.path() / "pki");
    scenario.slow_down(live.service());
    current = {false, &scenario, &live.service(), nullptr, false};

    char program[] = "talvenir";
    char* argv[] = {program, nullptr};
    int argc = 1;
    const int code = run_talvenir(argc, argv, live.config());
    run_log::close();
    std::unique_ptr<ui_test::DialogCloser> dialogs(current.dialogs);
    const bool closed_while_running = current.closed_while_running;
    current = {};

    QCOMPARE(code, 0);
    QVERIFY2(closed_while_running, "the window closed while the composition ran");
    QVERIFY2(dialogs->seen.empty(), "no dialog once the window has closed");

    const QStringList messages = ui_test::messages(ui_test::records_of(test_support::read_file(run_log::file_name)));
    const int end_banner = messages.indexOf(QString::fromStdString(run_log::banner("结束记录")));
    QVERIFY(end_banner > 0);
    QCOMPARE(messages.mid(end_banner + 1).takeLast(), QStringLiteral("音频合成成功"));
    QVERIFY(messages.mid(end_banner + 1).contains(QStringLiteral("success")));

    QCOMPARE(test_support::file_names("audioFiles").size(), scenario.expected_files);
}

QTEST_APPLESS_MAIN(ProgramTest)
#include "program_test.moc"
