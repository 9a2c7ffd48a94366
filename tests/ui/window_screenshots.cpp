// Not a test: shows the real window with each panel once and saves what the screen shows,
// for a person to look at. Run it under a display with a CJK font, for example
//   xvfb-run -a build/tests/ui/window_screenshots /tmp/shots
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cstdio>

#include "GUI.h"
#include "service_fixture.h"
#include "ui_fixture.h"

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QString out = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots")).absolutePath();
    QDir().mkpath(out);

    test_support::TempWorkDir work_dir;
    ui_test::link_images();
    MainUi window;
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
        const QPixmap screen = window.screen()->grabWindow(0, window.x() - 20, window.y() - 20, window.width() + 40,
                                                           window.height() + 40);
        const QString name = QStringLiteral("%1/panel-%2.png").arg(out).arg(++shot);
        if (!screen.save(name)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(name));
            return 1;
        }
    }
    // The window buttons, enlarged eight times, to judge their images.
    const QRect corner(window.left_mini->mapTo(&window, QPoint(-4, -4)),
                       window.left_close->mapTo(&window, QPoint(19, 19)));
    const QPixmap buttons_shot =
        window.screen()->grabWindow(0, window.x() + corner.x(), window.y() + corner.y(), corner.width(), corner.height());
    buttons_shot.scaled(buttons_shot.size() * 8, Qt::KeepAspectRatio, Qt::FastTransformation)
        .save(out + QStringLiteral("/window-buttons.png"));
    QPixmap(QStringLiteral("assets/Talvenir.jpg")).save(out + QStringLiteral("/icon.png"));
    std::printf("%d screenshots in %s\n", shot, qPrintable(out));
    return 0;
}
