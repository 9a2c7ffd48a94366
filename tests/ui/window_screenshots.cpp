// Not a test: shows the real window with each panel once, then the compose panel during a
// chunked run and during a long-text task on the stand-in, and saves what the screen shows,
// for a person to look at. Run it under a display with a CJK font, for example
//   xvfb-run -a build/tests/ui/window_screenshots /tmp/shots
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <functional>

#include "GUI.h"
#include "service_fixture.h"
#include "ui_fixture.h"

namespace {

bool save_window(const MainUi& window, const QString& name)
{
    const QPixmap screen =
        window.screen()->grabWindow(0, window.x() - 20, window.y() - 20, window.width() + 40, window.height() + 40);
    if (screen.save(name))
        return true;
    std::fprintf(stderr, "could not write %s\n", qPrintable(name));
    return false;
}

// Saves `area` of the window (in the window's coordinates) enlarged `factor` times, to judge
// edges and small text.
bool save_enlarged(const MainUi& window, const QRect& area, int factor, const QString& name)
{
    const QPixmap shot =
        window.screen()->grabWindow(0, window.x() + area.x(), window.y() + area.y(), area.width(), area.height());
    if (shot.scaled(shot.size() * factor, Qt::KeepAspectRatio, Qt::FastTransformation).save(name))
        return true;
    std::fprintf(stderr, "could not write %s\n", qPrintable(name));
    return false;
}

// A chapter of `sentences` chunks in the working folder, by its absolute path.
QString chapter(const QString& name, int sentences)
{
    test_support::write_file(name.toStdString(), ui_test::chunk_sentences(sentences).toStdString());
    return QDir::current().absoluteFilePath(name);
}

// What moves when the form is crowded: the window, its buttons, the left panel and the compose button.
void print_geometry(const MainUi& window, const char* scene)
{
    const auto at = [&window](const QWidget* widget) { return widget->mapTo(&window, QPoint(0, 0)); };
    const QPoint close = at(window.left_close);
    const QPoint compose = at(window.compose_voice_button);
    std::printf("%s: window %dx%d, close button at (%d, %d), left panel %d px wide, compose button at (%d, %d)\n",
                scene, window.width(), window.height(), close.x(), close.y(), window.left_widget->width(), compose.x(),
                compose.y());
}

// Presses "音频合成", waits until `shown` holds, saves the window and its progress row as
// `name`.png and `name`-row.png, then cancels the run.
bool shoot_run(MainUi& window, const std::function<bool()>& shown, const QString& name)
{
    window.compose_voice_button->click();
    if (!QTest::qWaitFor(shown, 60000))
        std::fprintf(stderr, "%s: the awaited progress did not show\n", qPrintable(name));
    QTest::qWait(300);
    print_geometry(window, qPrintable(QFileInfo(name).fileName()));
    const QWidget* row = window.right_arg5_widget;
    const bool saved = save_window(window, name + QStringLiteral(".png")) &&
                       save_enlarged(window, QRect(row->mapTo(&window, QPoint(0, 0)), row->size()), 3,
                                     name + QStringLiteral("-row.png"));
    window.cancel_compose_button->click();
    if (!QTest::qWaitFor([&] { return window.compose_voice_button->isEnabled(); }, 60000))
        std::fprintf(stderr, "%s: the cancelled run did not end\n", qPrintable(name));
    return saved;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QString out = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots")).absolutePath();
    QDir().mkpath(out);

    test_support::TempWorkDir work_dir;
    ui_test::link_images();
    test_support::LiveService live(work_dir.path() / "pki");
    MainUi window(live.config());
    window.move(40, 40);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "the window was not shown\n");

    QPushButton* const buttons[] = {window.left_button_1, window.left_button_2, window.left_button_3,
                                    window.left_button_4, window.left_button_5, window.left_button_6};
    int shot = 0;
    for (QPushButton* button : buttons) {
        button->click();
        QTest::qWait(300);
        if (!save_window(window, QStringLiteral("%1/panel-%2.png").arg(out).arg(++shot)))
            return 1;
    }
    window.left_button_1->click();
    print_geometry(window, "idle");

    // The compose panel during a chunked run, each answer held back, and during a long-text task.
    window.left_button_1->click();
    ui_test::DialogCloser dialogs;
    window.right_bar_widget_appkey_input->setText(QStringLiteral("demo-appkey"));
    window.right_bar_widget_token_input->setText(QStringLiteral("demo-token"));
    window.right_bar_widget_text_input->setPlainText(ui_test::chunk_sentences(8));
    live.service().add_fault(standin::Step::synthesis_check,
                             {standin::FaultKind::delay, 0, std::chrono::milliseconds(300), -1});
    const QProgressBar* bar = window.compose_progress_bar;
    if (!shoot_run(
            window, [bar] { return bar->value() >= 3; }, out + QStringLiteral("/compose-chunks")))
        return 1;

    // Closing during a run: the question, drawn on its own; the user goes back and cancels.
    window.compose_voice_button->click();
    if (!QTest::qWaitFor([bar] { return bar->value() >= 1; }, 60000))
        std::fprintf(stderr, "the run to close during did not get going\n");
    bool question_saved = false;
    QTimer::singleShot(0, [&question_saved, &out] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            question_saved = box->grab().save(out + QStringLiteral("/close-question.png"));
    });
    dialogs.button_to_click = QStringLiteral("返回");
    window.close();
    dialogs.button_to_click.clear();
    window.cancel_compose_button->click();
    if (!QTest::qWaitFor([&] { return window.compose_voice_button->isEnabled(); }, 60000) || !question_saved)
        std::fprintf(stderr, "the question on closing was not shot\n");

    live.service().set_running_polls(1000);
    window.right_bar_widget_voice_input->setCurrentText(QStringLiteral("艾媛(商用)"));
    window.right_bar_widget_text_input->setPlainText(QStringLiteral("你好。"));
    if (!shoot_run(
            window, [bar] { return bar->format().contains(QStringLiteral("1 秒")); },
            out + QStringLiteral("/compose-long-task")))
        return 1;

    // A batch of twelve chapters: the cost line of the text in the box, and the list in the form.
    window.right_bar_widget_voice_input->setCurrentText(QStringLiteral("小云"));
    window.right_bar_widget_text_input->setPlainText(ui_test::chunk_sentences(8));
    QStringList chapters;
    for (int number = 1; number <= 12; ++number)
        chapters << chapter(QStringLiteral("第%1章.txt").arg(number, 2, 10, QLatin1Char('0')), 2);
    window.load_text_files(chapters);
    const QTreeWidget* list = window.batch_panel->list();
    if (!QTest::qWaitFor([list] { return list->topLevelItem(1)->text(1).contains(QStringLiteral("0/2")); }, 60000))
        std::fprintf(stderr, "the batch did not reach its second file\n");
    QTest::qWait(300);
    print_geometry(window, "batch of 12");
    if (!save_window(window, out + QStringLiteral("/compose-batch.png")))
        return 1;
    window.cancel_compose_button->click();
    if (!QTest::qWaitFor([&] { return window.compose_voice_button->isEnabled(); }, 60000))
        std::fprintf(stderr, "the cancelled batch did not end\n");

    // Subtitles on, and chapters whose names run to 120 characters: the result row's longest line.
    live.service().clear_faults();
    live.service().set_running_polls(0);
    window.right_bar_widget_voice_input->setCurrentText(QStringLiteral("艾媛(商用)"));
    window.compose_subtitles_check->setChecked(true);
    const QString long_name = QStringLiteral("长").repeated(36) + QStringLiteral("a").repeated(80);
    window.load_text_files({chapter(QStringLiteral("第01章") + long_name + QStringLiteral(".txt"), 1),
                            chapter(QStringLiteral("第02章") + long_name + QStringLiteral(".txt"), 1)});
    if (!QTest::qWaitFor([&] { return window.compose_voice_button->isEnabled(); }, 60000))
        std::fprintf(stderr, "the batch with subtitles did not end\n");
    QTest::qWait(300);
    print_geometry(window, "subtitles, 120-character names");
    const bool subtitles_saved = save_window(window, out + QStringLiteral("/compose-subtitles.png"));
    window.compose_subtitles_check->setChecked(false);
    if (!subtitles_saved)
        return 1;

    // The window buttons, enlarged eight times, to judge their images.
    const QRect corner(window.left_mini->mapTo(&window, QPoint(-4, -4)),
                       window.left_close->mapTo(&window, QPoint(19, 19)));
    if (!save_enlarged(window, corner, 8, out + QStringLiteral("/window-buttons.png")))
        return 1;
    QPixmap(QStringLiteral("assets/Talvenir.jpg")).save(out + QStringLiteral("/icon.png"));
    std::printf("screenshots in %s\n", qPrintable(out));
    return 0;
}
