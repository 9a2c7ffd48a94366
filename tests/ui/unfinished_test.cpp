// Long texts that fell short, on the real window: the result row and the failure dialog go on
// with them, and one an earlier run left is offered at start, to go on with or to give up.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <filesystem>
#include <memory>

#include "GUI.h"
#include "composition_job.h"
#include "ui_fixture.h"

using namespace ui_test;
using standin::FaultKind;
using standin::Step;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<fs::path> synthesis_jobs()
{
    return synthesis::find_job_files("audioFiles");
}

bool shown(const QWidget* widget)
{
    return !widget->isHidden();
}

}  // namespace

class UnfinishedTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void the_row_goes_on_with_the_jobs_own_settings();
    void the_dialog_goes_on_when_asked();
    void a_job_left_by_an_earlier_run_is_offered_at_start();

private:
    // Four pieces, the last one refused: the dialog has been dismissed when it returns.
    void fall_short();
    std::unique_ptr<JobFixture> fixture;
};

void UnfinishedTest::init()
{
    fixture = std::make_unique<JobFixture>();
}

void UnfinishedTest::cleanup()
{
    fixture->settle();
    fixture.reset();
}

void UnfinishedTest::fall_short()
{
    fixture->service().add_fault(Step::synthesis_check, {FaultKind::delay, 0, 0ms, 3});
    fixture->service().add_fault(Step::synthesis_check, {FaultKind::status, 400});
    fixture->fill_form("demo-appkey", "demo-token", chunk_sentences(4));
    fixture->window.right_bar_widget_format_input->setCurrentText("mp3");
    fixture->compose_and_wait();
    fixture->service().clear_requests();
}

void UnfinishedTest::the_row_goes_on_with_the_jobs_own_settings()
{
    fall_short();
    QCOMPARE(synthesis_jobs().size(), std::size_t{1});
    MainUi& window = fixture->window;
    QVERIFY2(fixture->dialogs.texts().back().contains("可以继续合成，只补上缺少的段"),
             qPrintable(fixture->dialogs.texts().back()));
    QVERIFY(window.result_row->isVisible());
    QVERIFY(window.result_row->file_label()->text().contains("未完成：已保存 3/4 段"));
    QVERIFY(window.result_row->resume_button()->isVisible());
    QVERIFY(!window.result_row->play_button()->isVisible());
    QVERIFY(!window.result_row->copy_path_button()->isVisible());
    QVERIFY(!window.result_row->discard_button()->isVisible());

    window.right_bar_widget_format_input->setCurrentText("wav");  // the job keeps its own
    QTest::mouseClick(window.result_row->resume_button(), Qt::LeftButton);
    QVERIFY(!window.result_row->resume_button()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(window.compose_voice_button->isEnabled() && fixture->dialogs.seen.size() == 2,
                             job_timeout_ms);
    fixture->settle();

    QCOMPARE(fixture->dialogs.first_lines().back(), QString("音频合成成功！"));
    QCOMPARE(fixture->service().requests(Step::synthesis_check).size(), std::size_t{1});
    QVERIFY(window.result_row->file_label()->text().contains(".mp3"));
    QVERIFY(window.result_row->play_button()->isVisible());
    QVERIFY(!window.result_row->resume_button()->isVisible());
    QVERIFY(synthesis_jobs().empty());
}

void UnfinishedTest::the_dialog_goes_on_when_asked()
{
    fixture->dialogs.button_to_click = "继续合成";
    fall_short();
    QTRY_VERIFY_WITH_TIMEOUT(fixture->window.compose_voice_button->isEnabled() && fixture->dialogs.seen.size() == 2,
                             job_timeout_ms);
    fixture->settle();
    QVERIFY(fixture->dialogs.texts().front().contains("可以继续合成"));
    QCOMPARE(fixture->dialogs.first_lines().back(), QString("音频合成成功！"));
    QVERIFY(synthesis_jobs().empty());
}

void UnfinishedTest::a_job_left_by_an_earlier_run_is_offered_at_start()
{
    fall_short();
    QCOMPARE(synthesis_jobs().size(), std::size_t{1});
    const fs::path job = synthesis_jobs().front();
    MainUi next(fixture->config());
    QVERIFY(shown(next.result_row));
    QVERIFY2(next.result_row->file_label()->text().startsWith("有 1 个未完成的合成："),
             qPrintable(next.result_row->file_label()->text()));
    QVERIFY(shown(next.result_row->resume_button()));
    QVERIFY(shown(next.result_row->discard_button()));

    QTest::mouseClick(next.result_row->discard_button(), Qt::LeftButton);  // the user says no
    QVERIFY(fixture->dialogs.texts().back().startsWith("放弃未完成的合成"));
    QVERIFY(fs::exists(job));

    fixture->dialogs.button_to_click = "放弃";
    QTest::mouseClick(next.result_row->discard_button(), Qt::LeftButton);
    QVERIFY(!fs::exists(job));
    const std::string base = job.filename().string().substr(1, job.filename().string().size() - 5);
    QVERIFY2(fs::exists("audioFiles/" + base + "0.mp3"), "the pieces stay");
    QVERIFY(next.result_row->isHidden());
}

QTEST_MAIN(UnfinishedTest)
#include "unfinished_test.moc"
