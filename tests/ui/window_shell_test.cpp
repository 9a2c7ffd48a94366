// The window shell on real widgets: how it is built, switching the right-hand panel,
// the window buttons, and dragging the window with the mouse.
#include <QComboBox>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QWindow>
#include <QtTest>

#include <filesystem>
#include <functional>

#include "GUI.h"
#include "ui_fixture.h"

using namespace ui_test;

namespace {

using WidgetOf = std::function<QWidget*(const MainUi&)>;

QList<QWidget*> right_panels(const MainUi& window)
{
    return {window.right_widget,        window.right_widget_shuoming, window.right_widget_xiazai,
            window.right_widget_fankui, window.right_widget_guanyu,   window.right_widget_wenti};
}

QList<QWidget*> visible_panels(const MainUi& window)
{
    QList<QWidget*> visible;
    for (QWidget* panel : right_panels(window))
        if (panel->isVisible())
            visible << panel;
    return visible;
}

// The colours of an icon's opaque pixels; its edges, blended, are left out.
QSet<QRgb> colours_of(const QIcon& icon)
{
    const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                colours << image.pixel(x, y);
    return colours;
}

// A point of `area` that no child covers, so that a press there reaches the window.
QPoint empty_point_of(const MainUi& window, QWidget* area)
{
    const QPoint point = area->mapTo(&window, QPoint(area->width() / 2, area->height() - 3));
    return window.childAt(point) == area ? point : QPoint(-1, -1);
}

QList<QPushButton*> navigation_buttons(const MainUi& window)
{
    return {window.left_button_1, window.left_button_2, window.left_button_3,
            window.left_button_4, window.left_button_5, window.left_button_6};
}

QList<QPushButton*> checked_buttons(const MainUi& window)
{
    QList<QPushButton*> checked;
    for (QPushButton* button : navigation_buttons(window))
        if (button->isChecked())
            checked << button;
    return checked;
}

// The hover's mark, a red bar at the left edge, as the button is drawn.
bool shows_red_bar(QPushButton* button)
{
    const QImage image = button->grab().toImage();
    return image.pixelColor(1, image.height() / 2) == QColor(Qt::red);
}

// A window button as its sheet draws it: the image over the background colour. The rounded
// corners are left out of the comparison.
QImage window_button_look(const QString& image_path, const QColor& background)
{
    QImage look(15, 15, QImage::Format_ARGB32);
    look.fill(background);
    QPainter(&look).drawImage(0, 0, QImage(image_path));
    return look.copy(3, 3, 9, 9);
}

QImage inner_look(QPushButton* button)
{
    return button->grab().toImage().convertToFormat(QImage::Format_ARGB32).copy(3, 3, 9, 9);
}

// Collects the warnings the toolkit prints while it lives, such as those of a missing image.
class WarningCollector {
public:
    WarningCollector() { previous_ = qInstallMessageHandler(&WarningCollector::collect); }
    ~WarningCollector() { qInstallMessageHandler(previous_); }
    static QStringList& seen()
    {
        static QStringList warnings;
        return warnings;
    }

private:
    static void collect(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type != QtDebugMsg && type != QtInfoMsg)
            seen() << text;
    }
    QtMessageHandler previous_;
};

}  // namespace

Q_DECLARE_METATYPE(Qt::MouseButton)
Q_DECLARE_METATYPE(WidgetOf)

class WindowShellTest : public QObject {
    Q_OBJECT

private slots:
    void the_window_as_built();
    void style_sheets_data();
    void style_sheets();
    void after_start_only_the_compose_panel_shows();
    void the_images_come_from_assets_first_then_the_program_data();
    void the_images_come_from_assets_first_then_the_program();
    void navigation_shows_exactly_one_panel();
    void the_header_buttons_do_nothing();
    void maximize_twice_keeps_the_fixed_size();
    void the_minimize_button_minimizes();
    void dragging_keeps_the_grabbed_point_under_the_cursor_data();
    void dragging_keeps_the_grabbed_point_under_the_cursor();
};

void WindowShellTest::the_window_as_built()
{
    const LoggedWorkDir dir;
    const MainUi window;

    QCOMPARE(window.windowTitle(), QString("Talvenir"));
    QVERIFY(!window.windowIcon().isNull());
    QCOMPARE(window.minimumSize(), QSize(960, 700));
    QCOMPARE(window.maximumSize(), QSize(960, 700));
    // The toolkit keeps the opacity in 256 steps.
    QVERIFY(qAbs(window.windowOpacity() - 0.9) < 1.0 / 255);
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(window.centralWidget(), window.main_widget);
    QCOMPARE(window.main_layout->horizontalSpacing(), 0);
    QCOMPARE(window.main_layout->verticalSpacing(), 0);
    QCOMPARE(cell_of(window.main_layout, window.left_widget), (GridCell{0, 0, 12, 2}));
    for (QPushButton* button : {window.left_mini, window.left_visit, window.left_close}) {
        QCOMPARE(button->size(), QSize(15, 15));
        QCOMPARE(button->text(), QString());
    }
    QCOMPARE(window.left_mini->toolTip(), QString("最小化"));
    QCOMPARE(window.left_visit->toolTip(), QString("最大化"));
    QCOMPARE(window.left_close->toolTip(), QString("关闭"));
    // Each navigation icon is a glyph drawn in white and nothing else.
    for (QPushButton* button : {window.left_button_1, window.left_button_2, window.left_button_3, window.left_button_4,
                                window.left_button_5, window.left_button_6})
        QCOMPARE(colours_of(button->icon()), QSet<QRgb>{qRgb(255, 255, 255)});
}

void WindowShellTest::style_sheets_data()
{
    QTest::addColumn<WidgetOf>("widget");
    QTest::addColumn<QString>("rules");

    const QString panel = "{color:#232C51;background:white;border-top:1px solid darkGray;border-bottom:1px solid "
                          "darkGray;border-right:1px solid darkGray;border-top-right-radius:10px;"
                          "border-bottom-right-radius:10px;}";
    const QString label =
        "{border:none;font-size:16px;font-weight:700;font-family: \"Helvetica Neue\", Helvetica, Arial, sans-serif;}";
    // %4: the button's object name
    const QString blue_button = "QPushButton#%4{background:#1C86EE;border-radius:6px;min-height: %1px;min-width: %2px;"
                                "max-width: %2px;max-height: %1px;%3}QPushButton#%4:hover{background:#436EEE;}"
                                "QPushButton#%4:focus{border:2px solid #232C51;}";
    const QString entry = "%2{border:1px solid gray;width:%1px;border-radius:10px;padding:2px 4px;}"
                          "%2:focus{border:2px solid #1C86EE;padding:1px 3px;}";

    QTest::newRow("left_close") << WidgetOf([](const MainUi& w) { return w.left_close; })
                                << "QPushButton#left_close{background:#F76677 url(./assets/exit.png) no-repeat;"
                                   "border-radius:5px;}"
                                   "QPushButton#left_close:hover{background:red url(./assets/exit.png);}";
    QTest::newRow("left_visit") << WidgetOf([](const MainUi& w) { return w.left_visit; })
                                << "QPushButton#left_visit{background:#F7D674 url(./assets/max.png) no-repeat;"
                                   "border-radius:5px;}"
                                   "QPushButton#left_visit:hover{background:yellow  url(./assets/max.png);}";
    QTest::newRow("left_mini") << WidgetOf([](const MainUi& w) { return w.left_mini; })
                               << "QPushButton#left_mini{background:#6DDF6D url(./assets/min.png) no-repeat;"
                                  "border-radius:5px;}"
                                  "QPushButton#left_mini:hover{background:green  url(./assets/min.png);}";
    QTest::newRow("left_widget") << WidgetOf([](const MainUi& w) { return w.left_widget; })
                                 << "QWidget#left_widget{background:gray;border-top:1px solid white;"
                                    "border-bottom:1px solid white;border-left:1px solid white;"
                                    "border-top-left-radius:10px;border-bottom-left-radius:10px;}"
                                    "QWidget#left_widget QPushButton{border:none;color:white;}"
                                    "QWidget#left_widget QPushButton#left_label{border:none;"
                                    "border-bottom:1px solid white;font-size:18px;font-weight:700;"
                                    "font-family: \"Helvetica Neue\", Helvetica, Arial, "
                                    "sans-serif;}QWidget#left_widget QPushButton#left_button:hover,QWidget#left_widget "
                                    "QPushButton#left_button:checked{border-left:4px solid red;font-weight:700;}"
                                    "QWidget#left_widget QPushButton#left_button:focus{text-decoration:underline;}";
    QTest::newRow("right_widget") << WidgetOf([](const MainUi& w) { return w.right_widget; })
                                  << "QWidget#right_widget" + panel + "QLabel#right_lable" + label;
    QTest::newRow("appkey entry") << WidgetOf([](const MainUi& w) { return w.right_bar_widget_appkey_input; })
                                  << entry.arg(75).arg("QLineEdit#right_bar_widget_appkey_input");
    QTest::newRow("volume entry") << WidgetOf([](const MainUi& w) { return w.right_bar_widget_volume_input; })
                                  << entry.arg(75).arg("QLineEdit#right_bar_widget_volume_input");
    QTest::newRow("text box") << WidgetOf([](const MainUi& w) { return w.right_bar_widget_text_input; })
                              << entry.arg(300).arg("QTextEdit#right_bar_widget_text_input");
    QTest::newRow("voice box") << WidgetOf([](const MainUi& w) { return w.right_bar_widget_voice_input; })
                               << entry.arg(75).arg("QComboBox#right_bar_widget_voice_input");
    QTest::newRow("test_voice_button") << WidgetOf([](const MainUi& w) { return w.test_voice_button; })
                                       << blue_button.arg(25).arg(100).arg("").arg("test_voice_button");
    QTest::newRow("compose_voice_button")
        << WidgetOf([](const MainUi& w) { return w.compose_voice_button; })
        << blue_button.arg(25).arg(100).arg("font-weight:bold;").arg("compose_voice_button");
    QTest::newRow("cancel_compose_button") << WidgetOf([](const MainUi& w) { return w.cancel_compose_button; })
                                           << blue_button.arg(25).arg(100).arg("").arg("cancel_compose_button");
    QTest::newRow("open_text_button") << WidgetOf([](const MainUi& w) { return w.open_text_button; })
                                      << blue_button.arg(25).arg(80).arg("").arg("open_text_button");
    QTest::newRow("compose_progress_bar")
        << WidgetOf([](const MainUi& w) { return w.compose_progress_bar; })
        << "QProgressBar#compose_progress_bar{border:1px solid gray;border-radius:10px;padding:1px;background:white;"
           "color:#232C51;text-align:center;min-height: 21px;max-height: 21px;}"
           "QProgressBar#compose_progress_bar::chunk{background:#8DC2F6;border-radius:9px;}";
    QTest::newRow("right_widget_shuoming")
        << WidgetOf([](const MainUi& w) { return w.right_widget_shuoming; })
        << "QWidget#right_widget_shuoming" + panel + "QLabel#shuoming_text_lable" + label;
    QTest::newRow("right_widget_xiazai") << WidgetOf([](const MainUi& w) { return w.right_widget_xiazai; })
                                         << "QWidget#right_widget_xiazai" + panel;
    QTest::newRow("xiazai_button") << WidgetOf([](const MainUi& w) { return w.xiazai_button; })
                                   << blue_button.arg(50).arg(400).arg("").arg("xiazai_button");
    QTest::newRow("right_widget_fankui") << WidgetOf([](const MainUi& w) { return w.right_widget_fankui; })
                                         << "QWidget#right_widget_fankui" + panel + "QLabel#fankui_text_lable" + label;
    QTest::newRow("right_widget_guanyu") << WidgetOf([](const MainUi& w) { return w.right_widget_guanyu; })
                                         << "QWidget#right_widget_guanyu" + panel + "QLabel#guanyu_text_lable" + label;
    QTest::newRow("right_widget_wenti") << WidgetOf([](const MainUi& w) { return w.right_widget_wenti; })
                                        << "QWidget#right_widget_wenti" + panel + "QLabel#wenti_text_lable" + label;
}

// One sheet on the central widget holds every widget's rules, which select it by object name:
// the widget's own name must match, and no widget has a sheet of its own to be matched again.
void WindowShellTest::style_sheets()
{
    QFETCH(WidgetOf, widget);
    QFETCH(QString, rules);

    const LoggedWorkDir dir;
    const MainUi window;

    QVERIFY2(window.main_widget->styleSheet().contains(rules), qPrintable(rules));
    QVERIFY(rules.contains("#" + widget(window)->objectName()));
    auto names = QRegularExpression("[A-Za-z]#([a-z_]+)").globalMatch(rules);
    while (names.hasNext()) {
        const QString name = names.next().captured(1);
        QVERIFY2(window.findChild<QWidget*>(name) != nullptr, qPrintable(name));
    }
    for (const QWidget* each : window.findChildren<QWidget*>())
        QVERIFY2(each == window.main_widget || each->styleSheet().isEmpty(), qPrintable(each->objectName()));
}

void WindowShellTest::after_start_only_the_compose_panel_shows()
{
    const LoggedWorkDir dir;
    MainUi window;
    window.show();

    QCOMPARE(visible_panels(window), QList<QWidget*>{window.right_widget});
    for (QWidget* panel : right_panels(window))
        QCOMPARE(cell_of(window.main_layout, panel), (GridCell{0, 2, 12, 10}));
    QCOMPARE(checked_buttons(window), QList<QPushButton*>{window.left_button_1});
    QVERIFY(shows_red_bar(window.left_button_1));
    QVERIFY(!shows_red_bar(window.left_button_2));
}

void WindowShellTest::the_images_come_from_assets_first_then_the_program_data()
{
    QTest::addColumn<bool>("own_close_image");

    QTest::newRow("no assets folder") << false;
    QTest::newRow("a user's own close image") << true;
}

// Started from a folder without the images, the window still shows them, without a warning;
// an image of the folder's own assets/ is shown instead of the program's.
void WindowShellTest::the_images_come_from_assets_first_then_the_program()
{
    QFETCH(bool, own_close_image);

    const test_support::TempWorkDir dir;
    if (own_close_image) {
        std::filesystem::create_directory("assets");
        QImage own(15, 15, QImage::Format_ARGB32);
        own.fill(Qt::blue);
        QVERIFY(own.save("assets/exit.png"));
    }
    WarningCollector::seen().clear();
    const WarningCollector warnings;
    MainUi window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QString close_image = own_close_image ? "assets/exit.png" : ":/assets/exit.png";
    QCOMPARE(inner_look(window.left_close), window_button_look(close_image, QColor("#F76677")));
    QCOMPARE(inner_look(window.left_visit), window_button_look(":/assets/max.png", QColor("#F7D674")));
    QCOMPARE(inner_look(window.left_mini), window_button_look(":/assets/min.png", QColor("#6DDF6D")));
    QVERIFY(!QImage(":/assets/Talvenir.jpg").isNull());
    QCOMPARE(window.windowIcon().pixmap(64).toImage(), QIcon(":/assets/Talvenir.jpg").pixmap(64).toImage());
    QCOMPARE(WarningCollector::seen(), QStringList());
}

// Every press shows its own panel, in the one shared cell, and the form keeps its values.
void WindowShellTest::navigation_shows_exactly_one_panel()
{
    const LoggedWorkDir dir;
    MainUi window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect shared_cell = window.right_widget->geometry();
    window.right_bar_widget_appkey_input->setText("typed appkey");
    const QList<QPushButton*> buttons = navigation_buttons(window);
    const QList<QWidget*> panels = right_panels(window);

    for (const int pressed : {1, 1, 2, 3, 2, 6, 5, 4, 4, 3, 1, 6, 1}) {
        QTest::mouseClick(buttons[pressed - 1], Qt::LeftButton);
        QCOMPARE(visible_panels(window), QList<QWidget*>{panels[pressed - 1]});
        QTRY_COMPARE(panels[pressed - 1]->geometry(), shared_cell);
        QCOMPARE(checked_buttons(window), QList<QPushButton*>{buttons[pressed - 1]});
    }
    QCOMPARE(window.right_bar_widget_appkey_input->text(), QString("typed appkey"));
}

void WindowShellTest::the_header_buttons_do_nothing()
{
    const LoggedWorkDir dir;
    MainUi window;
    window.show();
    window.move(50, 60);
    QTest::mouseClick(window.left_button_5, Qt::LeftButton);
    const Qt::WindowStates state = window.windowState();
    const QPoint position = window.pos();

    for (QPushButton* header : {window.left_label_1, window.left_label_2}) {
        QTest::mouseClick(header, Qt::LeftButton);
        QCOMPARE(visible_panels(window), QList<QWidget*>{window.right_widget_guanyu});
        QCOMPARE(window.windowState(), state);
        QCOMPARE(window.pos(), position);
        QCOMPARE(window.cursor().shape(), Qt::ArrowCursor);
    }
    QCOMPARE(window.left_label_1->text(), QString("Talvenir"));
    QCOMPARE(window.left_label_2->text(), QString("联系与帮助"));
}

void WindowShellTest::maximize_twice_keeps_the_fixed_size()
{
    const LoggedWorkDir dir;
    MainUi window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(window.left_visit, Qt::LeftButton);
    QTRY_VERIFY(window.isMaximized());
    QCOMPARE(window.minimumSize(), QSize(960, 700));
    QCOMPARE(window.maximumSize(), QSize(960, 700));
    QCOMPARE(window.left_visit->toolTip(), QString("最大化"));

    QTest::mouseClick(window.left_visit, Qt::LeftButton);
    QTRY_VERIFY(!window.isMaximized());
    QTRY_COMPARE(window.size(), QSize(960, 700));
    QCOMPARE(window.minimumSize(), QSize(960, 700));
    QCOMPARE(window.maximumSize(), QSize(960, 700));
    QCOMPARE(window.left_visit->toolTip(), QString("最大化"));
}

void WindowShellTest::the_minimize_button_minimizes()
{
    const LoggedWorkDir dir;
    MainUi window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(window.left_mini, Qt::LeftButton);

    QTRY_VERIFY(window.isMinimized());
}

void WindowShellTest::dragging_keeps_the_grabbed_point_under_the_cursor_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<WidgetOf>("area");

    const WidgetOf left_panel = [](const MainUi& w) { return w.left_widget; };
    const WidgetOf compose_panel = [](const MainUi& w) { return w.right_widget; };
    QTest::newRow("left button, left panel") << Qt::LeftButton << left_panel;
    QTest::newRow("right button, left panel") << Qt::RightButton << left_panel;
    QTest::newRow("middle button, compose panel") << Qt::MiddleButton << compose_panel;
    QTest::newRow("left button, compose panel") << Qt::LeftButton << compose_panel;
}

// The events go through the window system's path: the widget under the cursor gets them and
// leaves them to the window.
void WindowShellTest::dragging_keeps_the_grabbed_point_under_the_cursor()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(WidgetOf, area);

    const LoggedWorkDir dir;
    MainUi window;
    window.move(100, 80);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWindow* const handle = window.windowHandle();
    const QPoint grabbed = empty_point_of(window, area(window));
    QVERIFY(grabbed != QPoint(-1, -1));
    const QPoint pressed_at = window.mapToGlobal(grabbed);
    // Where the cursor is, as the window sees it at the moment of the event.
    const auto at = [&](QPoint global) { return handle->mapFromGlobal(global); };

    QTest::mousePress(handle, button, {}, at(pressed_at));
    QCOMPARE(window.cursor().shape(), Qt::OpenHandCursor);
    QCOMPARE(window.pos(), QPoint(100, 80));

    // Each step keeps the cursor inside the window as it stood before the step.
    for (const QPoint step : {QPoint(30, -20), QPoint(-40, -60), QPoint(-20, -55)}) {
        const QPoint cursor = pressed_at + step;
        QTest::mouseMove(handle, at(cursor));
        QTRY_COMPARE(window.mapToGlobal(grabbed), cursor);
        QCOMPARE(window.cursor().shape(), Qt::OpenHandCursor);
    }
    const QPoint released_at = pressed_at + QPoint(-20, -55);
    QTest::mouseRelease(handle, button, {}, at(released_at));
    QCOMPARE(window.cursor().shape(), Qt::ArrowCursor);

    // Later moves that reach the window, here those a header button leaves to it once the
    // cursor has slid off the button, do not move it.
    const QPoint resting = window.pos();
    const QPoint on_header = window.left_label_1->mapTo(&window, window.left_label_1->rect().center());
    QTest::mousePress(handle, Qt::LeftButton, {}, on_header);
    for (const QPoint off_header : {QPoint(0, 40), QPoint(10, 80), QPoint(20, 120)})
        QTest::mouseMove(handle, on_header + off_header);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, on_header + QPoint(20, 120));
    QCoreApplication::processEvents();
    QCOMPARE(window.pos(), resting);
}

QTEST_MAIN(WindowShellTest)
#include "window_shell_test.moc"
