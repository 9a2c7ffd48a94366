// The progress row on real widgets against the stand-in: the bar follows the files of a
// chunked run and the waiting time of a long-text task, a cancel stops the requests and
// reports what was saved, and the row is gone again after every outcome.
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QtTest>

#include <chrono>
#include <filesystem>
#include <memory>

#include "GUI.h"
#include "service_fixture.h"
#include "ui_fixture.h"

using namespace ui_test;
using namespace std::chrono_literals;
using standin::Fault;
using standin::FaultKind;
using standin::Step;

Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(std::chrono::milliseconds)
// How the user answers the question on closing during a run.
enum class CloseAnswer { wait, cancel, go_back };
Q_DECLARE_METATYPE(CloseAnswer)

namespace {

// Holds every synthesis answer back, so that a run is surely still going when it is looked at.
const Fault held_synthesis{FaultKind::delay, 0, 300ms, -1};

// "value/maximum format" each time the bar's value changed.
class BarRecorder : public QObject {
public:
    explicit BarRecorder(QProgressBar* bar)
    {
        connect(bar, &QProgressBar::valueChanged, this, [this, bar](int value) {
            seen << QStringLiteral("%1/%2 %3").arg(value).arg(bar->maximum()).arg(bar->format());
        });
    }
    QStringList seen;
};

QStringList steps_up_to(int files, int chunks)
{
    QStringList steps;
    for (int k = 0; k <= files; ++k)
        steps << QStringLiteral("%1/%2 已完成 %1/%2").arg(k).arg(chunks);
    return steps;
}

// The audio folder's files but the job file that an unfinished run leaves.
QStringList audio_files_but_the_job(const std::filesystem::path& work_dir)
{
    QStringList names;
    for (const QString& name : audio_files(work_dir))
        if (!name.endsWith(QStringLiteral(".job")))
            names << name;
    return names;
}

// The dialog's line of a run that left its job file.
const QString can_go_on = QStringLiteral("可以继续合成，只补上缺少的段");

// The dialog of a cancelled run of `pieces` pieces that saved `files`: what was saved, what is missing.
QString cancel_report(const QStringList& files, std::size_t pieces)
{
    std::vector<bool> saved(pieces, false);
    static const QRegularExpression number(QStringLiteral("__(\\d+)\\.mp3$"));
    for (const QString& name : files)
        saved.at(number.match(name).captured(1).toUInt()) = true;
    std::vector<std::size_t> missing;
    for (std::size_t index = 0; index < pieces; ++index)
        if (!saved[index])
            missing.push_back(index);
    return QString("已取消，已保存 %1 个文件，").arg(files.size()) +
           QString::fromStdString(synthesis::describe_missing(missing));
}

bool busy(const QProgressBar* bar)
{
    return bar->minimum() == 0 && bar->maximum() == 0;
}

bool row_shown(const MainUi& window)
{
    return window.compose_progress_bar->isVisible() && window.cancel_compose_button->isVisible();
}

bool row_hidden(const MainUi& window)
{
    return window.compose_progress_bar->isHidden() && window.cancel_compose_button->isHidden();
}

}  // namespace

class ProgressTest : public QObject {
    Q_OBJECT

private slots:
    void long_task_text_data();
    void long_task_text();
    void the_row_lies_below_the_form();

    void a_chunked_run_counts_its_files();
    void a_short_text_keeps_the_bar_busy();
    void every_outcome_hides_the_row_data();
    void every_outcome_hides_the_row();
    void a_cancel_stops_the_requests_and_keeps_the_saved_files();
    void a_long_text_task_shows_its_waiting_time_until_cancelled();
    void the_run_goes_on_behind_another_panel_data();
    void the_run_goes_on_behind_another_panel();
    void closing_the_window_lets_the_run_finish();
    void closing_during_a_run_asks_first_data();
    void closing_during_a_run_asks_first();

    void cleanup();

private:
    // A window whose form holds `sentences` chunks, each answer held back.
    void prepare_chunked_run(int sentences);
    std::unique_ptr<JobFixture> fixture;
};

void ProgressTest::cleanup()
{
    if (!fixture)
        return;
    fixture->settle();
    fixture.reset();
}

void ProgressTest::prepare_chunked_run(int sentences)
{
    fixture = std::make_unique<JobFixture>();
    fixture->service().add_fault(Step::synthesis_check, held_synthesis);
    fixture->fill_form("demo-appkey", "demo-token", chunk_sentences(sentences));
}

void ProgressTest::long_task_text_data()
{
    QTest::addColumn<std::chrono::milliseconds>("waited");
    QTest::addColumn<QString>("expected");

    QTest::newRow("just submitted") << 0ms << "长文本任务处理中，已等待 0 分 0 秒";
    QTest::newRow("part of a second") << 999ms << "长文本任务处理中，已等待 0 分 0 秒";
    QTest::newRow("last second of a minute") << 59999ms << "长文本任务处理中，已等待 0 分 59 秒";
    QTest::newRow("one minute") << 60000ms << "长文本任务处理中，已等待 1 分 0 秒";
    QTest::newRow("over an hour") << std::chrono::milliseconds(3723500) << "长文本任务处理中，已等待 62 分 3 秒";
}

void ProgressTest::long_task_text()
{
    QFETCH(std::chrono::milliseconds, waited);
    QFETCH(QString, expected);
    QCOMPARE(MainUi::long_task_text(waited), expected);
}

void ProgressTest::the_row_lies_below_the_form()
{
    const LoggedWorkDir dir;
    MainUi window;
    window.show();

    QCOMPARE(cell_of(window.right_layout, window.right_arg5_widget), (GridCell{5, 0, 1, 9}));
    QCOMPARE(window.compose_progress_bar->parentWidget(), window.right_arg5_widget);
    QCOMPARE(window.cancel_compose_button->parentWidget(), window.right_arg5_widget);
    QCOMPARE(window.cancel_compose_button->text(), QString("取消"));
    QVERIFY(row_hidden(window));
}

// The bar steps through every finished file, however the two workers' reports interleave.
void ProgressTest::a_chunked_run_counts_its_files()
{
    prepare_chunked_run(5);
    BarRecorder bar(fixture->window.compose_progress_bar);

    fixture->press_compose();
    QVERIFY(row_shown(fixture->window));
    QVERIFY(fixture->window.cancel_compose_button->isEnabled());
    fixture->wait_for_end();

    QCOMPARE(fixture->dialogs.first_lines(), QStringList{"音频合成成功！"});
    QCOMPARE(bar.seen, steps_up_to(5, 5));
    QCOMPARE(audio_files_but_the_job(fixture->path()).size(), 5 + 1);  // the pieces and the joined file
    QVERIFY(row_hidden(fixture->window));
}

void ProgressTest::a_short_text_keeps_the_bar_busy()
{
    fixture = std::make_unique<JobFixture>();
    fixture->service().add_fault(Step::synthesis_check, held_synthesis);
    fixture->fill_form("demo-appkey", "demo-token", "早上好。");

    fixture->press_compose();
    // The report of a short text goes out before its one request.
    QTRY_VERIFY_WITH_TIMEOUT(!fixture->service().requests(Step::synthesis_check).empty(), job_timeout_ms);
    QCoreApplication::processEvents();

    QProgressBar* const bar = fixture->window.compose_progress_bar;
    QVERIFY(row_shown(fixture->window));
    QVERIFY(busy(bar));
    QCOMPARE(bar->text(), QString());
    fixture->wait_for_end();
    QVERIFY(row_hidden(fixture->window));
}

void ProgressTest::every_outcome_hides_the_row_data()
{
    QTest::addColumn<QString>("appkey");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Step>("fault_step");
    QTest::addColumn<int>("fault_status");
    QTest::addColumn<QString>("dialog_start");

    QTest::newRow("success") << "demo-appkey"
                             << "早上好。" << Step::other << 0 << "音频合成成功！";
    QTest::newRow("failed check") << ""
                                  << "早上好。" << Step::other << 0 << "未填写appkey！";
    QTest::newRow("network fail") << "demo-appkey"
                                  << "早上好。" << Step::probe << 503 << "未连接网络";
    QTest::newRow("failed chunk") << "demo-appkey" << chunk_sentences(3) << Step::synthesis_check << 500
                                  << "音频合成失败：";
}

void ProgressTest::every_outcome_hides_the_row()
{
    QFETCH(QString, appkey);
    QFETCH(QString, text);
    QFETCH(Step, fault_step);
    QFETCH(int, fault_status);
    QFETCH(QString, dialog_start);

    fixture = std::make_unique<JobFixture>();
    if (fault_status != 0)
        fixture->service().add_fault(fault_step, {FaultKind::status, fault_status, {}, -1});
    fixture->fill_form(appkey, "demo-token", text);

    fixture->press_compose();
    QVERIFY(row_shown(fixture->window));
    fixture->wait_for_end();

    const QStringList dialogs = fixture->dialogs.texts();
    QCOMPARE(dialogs.size(), 1);
    QVERIFY2(dialogs.front().startsWith(dialog_start), qPrintable(dialogs.front()));
    QVERIFY(row_hidden(fixture->window));
    QVERIFY(fixture->window.compose_voice_button->isEnabled());
}

// The requests in flight at the cancel still finish and save their files; no worker sends
// another. The next run starts with a fresh row.
void ProgressTest::a_cancel_stops_the_requests_and_keeps_the_saved_files()
{
    prepare_chunked_run(8);
    BarRecorder bar(fixture->window.compose_progress_bar);
    fixture->press_compose();
    QTRY_VERIFY_WITH_TIMEOUT(fixture->window.compose_progress_bar->value() >= 2, job_timeout_ms);

    const std::size_t sent_at_cancel = fixture->service().requests(Step::synthesis_check).size();
    QTest::mouseClick(fixture->window.cancel_compose_button, Qt::LeftButton);
    QVERIFY(!fixture->window.cancel_compose_button->isEnabled());
    fixture->wait_for_end();

    const std::size_t sent = fixture->service().requests(Step::synthesis_check).size();
    QVERIFY2(sent <= sent_at_cancel + 2, "at most one request in flight per worker");
    QVERIFY(sent < 8);
    const QStringList files = audio_files_but_the_job(fixture->path());
    const int saved = files.size();
    QCOMPARE(static_cast<std::size_t>(saved), sent);
    for (const QString& name : files)
        QVERIFY2(name.startsWith("AUDIO_") && name.endsWith(".mp3"), qPrintable(name));
    const QString report = cancel_report(files, 8);
    QCOMPARE(fixture->dialogs.texts(), QStringList{report + "！\n" + can_go_on + "！"});
    QCOMPARE(tail(fixture->records(), 2), (QStringList{"INFO cancelled", "INFO " + report}));
    QCOMPARE(bar.seen, steps_up_to(saved, 8));
    QVERIFY(row_hidden(fixture->window));
    QVERIFY(fixture->window.compose_voice_button->isEnabled());

    fixture->window.right_bar_widget_text_input->setPlainText("早上好。");
    fixture->press_compose();
    QVERIFY(row_shown(fixture->window));
    QVERIFY(busy(fixture->window.compose_progress_bar));
    QVERIFY(fixture->window.cancel_compose_button->isEnabled());
    fixture->wait_for_end();
}

void ProgressTest::a_long_text_task_shows_its_waiting_time_until_cancelled()
{
    fixture = std::make_unique<JobFixture>();
    fixture->service().set_running_polls(1000);
    fixture->fill_form("demo-appkey", "demo-token", "你好。");
    fixture->window.right_bar_widget_voice_input->setCurrentText("艾媛(商用)");
    QProgressBar* const bar = fixture->window.compose_progress_bar;

    fixture->press_compose();
    const QRegularExpression waiting("^长文本任务处理中，已等待 \\d+ 分 \\d+ 秒$");
    QTRY_VERIFY_WITH_TIMEOUT(waiting.match(bar->format()).hasMatch(), job_timeout_ms);
    QVERIFY(busy(bar));
    QVERIFY(bar->isTextVisible());
    QCOMPARE(bar->text(), bar->format());  // a busy bar would show no text of its own

    const std::size_t polls_at_cancel = fixture->service().requests(Step::long_poll).size();
    QTest::mouseClick(fixture->window.cancel_compose_button, Qt::LeftButton);
    fixture->wait_for_end();

    QVERIFY(fixture->service().requests(Step::long_poll).size() <= polls_at_cancel + 1);
    QCOMPARE(fixture->dialogs.texts(), QStringList{"已取消，已保存 0 个文件！"});
    QCOMPARE(tail(fixture->records(), 2), (QStringList{"INFO cancelled", "INFO 已取消，已保存 0 个文件"}));
    QCOMPARE(audio_files_but_the_job(fixture->path()), QStringList());
    QVERIFY(row_hidden(fixture->window));
}

void ProgressTest::the_run_goes_on_behind_another_panel_data()
{
    QTest::addColumn<bool>("ends_while_away");
    QTest::newRow("cancelled after coming back") << false;
    QTest::newRow("ended while away") << true;
}

// The usage panel is shown while the files are counted; the compose panel shows the count
// when it comes back, and its cancel still reaches the run.
void ProgressTest::the_run_goes_on_behind_another_panel()
{
    QFETCH(bool, ends_while_away);

    prepare_chunked_run(6);
    fixture->press_compose();
    QProgressBar* const bar = fixture->window.compose_progress_bar;
    QTest::mouseClick(fixture->window.left_button_2, Qt::LeftButton);
    QVERIFY(!fixture->window.right_widget->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 1, job_timeout_ms);
    if (ends_while_away)
        fixture->wait_for_end();
    QVERIFY(!fixture->window.right_widget->isVisible());

    QTest::mouseClick(fixture->window.left_button_1, Qt::LeftButton);
    if (ends_while_away) {
        QCOMPARE(fixture->dialogs.first_lines(), QStringList{"音频合成成功！"});
        QVERIFY(row_hidden(fixture->window));
        return;
    }
    QVERIFY(row_shown(fixture->window));
    QCOMPARE(bar->format(), QString("已完成 %1/6").arg(bar->value()));
    QTest::mouseClick(fixture->window.cancel_compose_button, Qt::LeftButton);
    fixture->wait_for_end();
    QCOMPARE(fixture->dialogs.texts(),
             QStringList{cancel_report(audio_files_but_the_job(fixture->path()), 6) + "！\n" + can_go_on + "！"});
    QVERIFY(row_hidden(fixture->window));
}

// Closing is no cancel: the job waited for at the end still saves every file.
void ProgressTest::closing_the_window_lets_the_run_finish()
{
    prepare_chunked_run(4);
    fixture->press_compose();
    QTRY_VERIFY_WITH_TIMEOUT(fixture->window.compose_progress_bar->value() >= 1, job_timeout_ms);

    fixture->window.close();
    fixture->window.wait_for_job();

    QCOMPARE(tail(fixture->records(), 2), (QStringList{"INFO success", "INFO 音频合成成功"}));
    QCOMPARE(audio_files_but_the_job(fixture->path()).size(), 4 + 1);  // the pieces and the joined file
}

void ProgressTest::closing_during_a_run_asks_first_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<CloseAnswer>("answer");

    QTest::newRow("wait for it") << "等待完成后关闭" << 0 << CloseAnswer::wait;
    QTest::newRow("Return: waiting is the default") << "" << int(Qt::Key_Return) << CloseAnswer::wait;
    QTest::newRow("cancel it") << "取消合成并关闭" << 0 << CloseAnswer::cancel;
    QTest::newRow("go back") << "返回" << 0 << CloseAnswer::go_back;
    QTest::newRow("Esc goes back") << "" << int(Qt::Key_Escape) << CloseAnswer::go_back;
}

// Waiting closes and lets the run finish; a cancel closes and leaves what was saved to go on
// with; going back leaves the window and the run as they were.
void ProgressTest::closing_during_a_run_asks_first()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(CloseAnswer, answer);
    prepare_chunked_run(4);
    fixture->press_compose();
    QTRY_VERIFY_WITH_TIMEOUT(fixture->window.compose_progress_bar->value() >= 1, job_timeout_ms);
    fixture->dialogs.button_to_click = button;
    fixture->dialogs.key_to_press = key;

    QTest::mouseClick(fixture->window.left_close, Qt::LeftButton);

    QCOMPARE(fixture->dialogs.first_lines(), QStringList{"音频合成尚未完成，现在关闭窗口吗？"});
    QCOMPARE(fixture->dialogs.seen.front().parent, &fixture->window);
    fixture->dialogs.seen.clear();
    fixture->dialogs.key_to_press = 0;
    QCOMPARE(fixture->window.isVisible(), answer == CloseAnswer::go_back);
    if (answer == CloseAnswer::go_back) {
        QVERIFY(!fixture->window.compose_voice_button->isEnabled());
        fixture->wait_for_end();
        QCOMPARE(fixture->dialogs.first_lines(), QStringList{"音频合成成功！"});
        return;
    }
    fixture->window.wait_for_job();
    const QStringList files = audio_files(fixture->path());
    if (answer == CloseAnswer::wait) {
        QCOMPARE(tail(fixture->records(), 2), (QStringList{"INFO success", "INFO 音频合成成功"}));
        QCOMPARE(audio_files_but_the_job(fixture->path()).size(), 4 + 1);
    } else {
        QVERIFY2(tail(fixture->records(), 1).front().startsWith("INFO 已取消，已保存 "),
                 qPrintable(tail(fixture->records(), 1).front()));
        QCOMPARE(files.filter(QRegularExpression("\\.job$")).size(), 1);
    }
}

QTEST_MAIN(ProgressTest)
#include "progress_test.moc"
