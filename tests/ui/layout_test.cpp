// The window's layout on real widgets against the stand-in: whatever the compose panel shows (a
// batch of many files, a result with subtitles and a long name, the progress row), the window
// keeps its size, its buttons and the left panel stay where they are, the compose button does not
// move, and no button of the panel is squeezed under another.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>

#include "GUI.h"
#include "service_fixture.h"
#include "ui_fixture.h"

using namespace ui_test;
using namespace std::chrono_literals;
using standin::FaultKind;
using standin::Step;

namespace {

// What a user finds in the same place every time.
struct FixedPoints {
    QSize window;
    QPoint minimize, maximize, close;
    int left_panel_width = 0;
    QPoint compose_button;
    bool operator==(const FixedPoints&) const = default;
};

char* toString(const FixedPoints& points)
{
    const auto at = [](QPoint point) { return QStringLiteral("(%1, %2)").arg(point.x()).arg(point.y()); };
    return QTest::toString(QStringLiteral("window %1x%2, buttons %3 %4 %5, left panel %6 px, compose button %7")
                               .arg(points.window.width())
                               .arg(points.window.height())
                               .arg(at(points.minimize), at(points.maximize), at(points.close))
                               .arg(points.left_panel_width)
                               .arg(at(points.compose_button)));
}

FixedPoints fixed_points(const MainUi& window)
{
    const auto at = [&window](const QWidget* widget) { return widget->mapTo(&window, QPoint(0, 0)); };
    return {window.size(),         at(window.left_mini),        at(window.left_visit),
            at(window.left_close), window.left_widget->width(), at(window.compose_voice_button)};
}

// Each visible button of the compose panel whose rectangle leaves the panel or covers another's.
QStringList crowded_buttons(const MainUi& window)
{
    const QWidget* panel = window.right_widget;
    QList<QPushButton*> shown;
    for (QPushButton* button : panel->findChildren<QPushButton*>())
        if (button->isVisible())
            shown << button;
    const auto place = [panel](const QPushButton* button) {
        return QRect(button->mapTo(panel, QPoint(0, 0)), button->size());
    };
    QStringList crowded;
    for (int i = 0; i < shown.size(); ++i) {
        if (!panel->rect().contains(place(shown[i])))
            crowded << shown[i]->text() + " 超出面板";
        for (int j = i + 1; j < shown.size(); ++j)
            if (place(shown[i]).intersects(place(shown[j])))
                crowded << shown[i]->text() + " 与 " + shown[j]->text() + " 重叠";
    }
    return crowded;
}

// "第01章" and so on, followed by Chinese and Latin letters up to `length` characters.
QString long_chapter_name(int number, int length)
{
    const QString start = QStringLiteral("第%1章").arg(number, 2, 10, QLatin1Char('0'));
    const int chinese = (length - start.size()) * 3 / 10;
    return start + QStringLiteral("长").repeated(chinese) + QString(length - start.size() - chinese, QLatin1Char('a'));
}

// Holds every synthesis answer back, so that a run is surely still going when it is looked at.
const standin::Fault held_synthesis{FaultKind::delay, 0, 300ms, -1};

using Scene = std::function<void(JobFixture&)>;

}  // namespace

Q_DECLARE_METATYPE(Scene)

class LayoutTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void the_fixed_points_stay_put_data();
    void the_fixed_points_stay_put();
    void a_long_name_is_shortened_in_the_row_and_whole_in_its_tooltip();

private:
    QTemporaryDir preferences_dir;
};

// "生成字幕" is remembered in the preferences: those of this run only, so that no other test's
// window starts with it on.
void LayoutTest::initTestCase()
{
    QVERIFY(preferences_dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, preferences_dir.path());
}

void LayoutTest::the_fixed_points_stay_put_data()
{
    QTest::addColumn<Scene>("scene");

    QTest::newRow("a batch of 12, the first file running") << Scene([](JobFixture& job) {
        job.service().add_fault(Step::synthesis_check, held_synthesis);
        job.window.right_bar_widget_text_input->setPlainText(chunk_sentences(3));
        QStringList paths;
        for (int number = 1; number <= 12; ++number) {
            const std::string name = QStringLiteral("第%1章.txt").arg(number, 2, 10, QLatin1Char('0')).toStdString();
            test_support::write_file(job.path() / name, chunk_sentences(2).toStdString());
            paths << QString::fromStdString((job.path() / name).string());
        }
        job.window.load_text_files(paths);
        QTRY_VERIFY_WITH_TIMEOUT(job.window.batch_panel->list()->topLevelItem(0)->text(1).startsWith("合成中"),
                                 job_timeout_ms);
        QVERIFY(job.window.compose_progress_bar->isVisible());
    });
    QTest::newRow("subtitles on, a 120-character file name") << Scene([](JobFixture& job) {
        job.window.right_bar_widget_voice_input->setCurrentText("艾媛(商用)");
        job.window.compose_subtitles_check->setChecked(true);
        QStringList paths;
        for (int number = 1; number <= 2; ++number) {
            const std::filesystem::path path = job.path() / (long_chapter_name(number, 120) + ".txt").toStdString();
            test_support::write_file(path, "今天天气很好。我们去公园散步吧！");
            paths << QString::fromStdString(path.string());
        }
        job.window.load_text_files(paths);
        job.wait_for_end();
        job.window.compose_subtitles_check->setChecked(false);
        QVERIFY(job.window.result_row->isVisible());
        QVERIFY(job.window.result_row->file_label()->whole_text().contains("已生成字幕"));
    });
    QTest::newRow("the progress row while a text is composed") << Scene([](JobFixture& job) {
        job.service().add_fault(Step::synthesis_check, held_synthesis);
        job.window.right_bar_widget_text_input->setPlainText(chunk_sentences(3));
        job.press_compose();
        QVERIFY(job.window.compose_progress_bar->isVisible());
    });
}

// Measured on the shown window before and after the scene; a run still going is cancelled after.
void LayoutTest::the_fixed_points_stay_put()
{
    QFETCH(Scene, scene);
    JobFixture job;
    job.fill_form("demo-appkey", "demo-token", QString());
    QVERIFY(QTest::qWaitForWindowExposed(&job.window));
    const FixedPoints idle = fixed_points(job.window);
    QCOMPARE(idle.window, QSize(960, 700));

    scene(job);
    QCoreApplication::processEvents();

    QCOMPARE(fixed_points(job.window), idle);
    QCOMPARE(crowded_buttons(job.window), QStringList());
    job.window.cancel_compose();
    QTRY_VERIFY_WITH_TIMEOUT(job.window.compose_voice_button->isEnabled(), job_timeout_ms);
    job.settle();
    QCOMPARE(fixed_points(job.window), idle);
}

// The row shows the start and the end of the name with its details; the tooltip the whole text.
void LayoutTest::a_long_name_is_shortened_in_the_row_and_whole_in_its_tooltip()
{
    JobFixture job;
    job.fill_form("demo-appkey", "demo-token", QString());
    QStringList paths;
    for (int number = 1; number <= 2; ++number) {
        const std::filesystem::path path = job.path() / (long_chapter_name(number, 120) + ".txt").toStdString();
        test_support::write_file(path, "早上好。");
        paths << QString::fromStdString(path.string());
    }
    job.window.load_text_files(paths);
    job.wait_for_end();
    const QString name = long_chapter_name(2, 120);  // the last composed

    const ElidedLabel* row = job.window.result_row->file_label();
    QVERIFY2(row->whole_text().startsWith(name + ".mp3    时长 "), qPrintable(row->whole_text()));
    QCOMPARE(row->toolTip(), row->whole_text());
    QVERIFY2(row->text().startsWith("第02章") && row->text().contains("…") && row->text().contains(".mp3    时长 "),
             qPrintable(row->text()));
    QVERIFY(row->fontMetrics().horizontalAdvance(row->text()) <= row->contentsRect().width());
    const QPushButton* play = job.window.result_row->play_button();
    QVERIFY(row->mapTo(&job.window, QPoint(row->width(), 0)).x() <= play->mapTo(&job.window, QPoint(0, 0)).x());

    // The batch's own line and list shorten it too, and keep it whole in their tooltips.
    const ElidedLabel* progress = job.window.batch_panel->progress_label();
    QCOMPARE(progress->whole_text(), "文件 2/2：" + name + ".txt");
    QCOMPARE(progress->toolTip(), progress->whole_text());
    const QTreeWidget* list = job.window.batch_panel->list();
    QCOMPARE(list->topLevelItem(1)->toolTip(0), name + ".txt");
    QVERIFY(list->horizontalScrollBar()->maximum() == 0);
}

QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
