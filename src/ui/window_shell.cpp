// The window around the panels: the left navigation panel, the window's own minimize,
// maximize and close buttons, dragging, and switching the right-hand panel.
#include <QCursor>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPushButton>

#include "GUI.h"
#include "grid_cells.h"
#include "icon_font.h"
#include "images.h"

namespace {

struct WindowButton {
    QPushButton* MainUi::*button;
    const char* tooltip;
    const char* image;
    const char* style_sheet;  // %1: where the image is read from, %2: the button's object name
};

// The double blanks before two of the hover images are part of the sheets' exact text.
const WindowButton window_buttons[] = {
    {&MainUi::left_mini, "最小化", "min.png",
     "QPushButton#%2{background:#6DDF6D url(%1) no-repeat;border-radius:5px;}"
     "QPushButton#%2:hover{background:green  url(%1);}"},
    {&MainUi::left_visit, "最大化", "max.png",
     "QPushButton#%2{background:#F7D674 url(%1) no-repeat;border-radius:5px;}"
     "QPushButton#%2:hover{background:yellow  url(%1);}"},
    {&MainUi::left_close, "关闭", "exit.png",
     "QPushButton#%2{background:#F76677 url(%1) no-repeat;border-radius:5px;}"
     "QPushButton#%2:hover{background:red url(%1);}"},
};

struct NavigationButton {
    QPushButton* MainUi::*button;
    const char* glyph;
    const char* text;
    void (MainUi::*clicked)();
    QWidget* MainUi::*panel;  // the panel it shows
};

const NavigationButton navigation_buttons[] = {
    {&MainUi::left_button_1, "fa.cog", "语音合成", &MainUi::push_button_compose_clicked, &MainUi::right_widget},
    {&MainUi::left_button_2, "fa.hand-o-right", "使用说明", &MainUi::push_button_shuoming_clicked,
     &MainUi::right_widget_shuoming},
    {&MainUi::left_button_3, "fa.download", "下载管理", &MainUi::push_button_xiazai_clicked,
     &MainUi::right_widget_xiazai},
    {&MainUi::left_button_4, "fa.comment", "反馈建议", &MainUi::push_button_fankui_clicked,
     &MainUi::right_widget_fankui},
    {&MainUi::left_button_5, "fa.star", "关于我们", &MainUi::push_button_guanyu_clicked, &MainUi::right_widget_guanyu},
    {&MainUi::left_button_6, "fa.question", "遇到问题", &MainUi::push_button_wenti_clicked,
     &MainUi::right_widget_wenti},
};

QPushButton* header_button(const QString& text)
{
    auto* button = new QPushButton(text);
    button->setObjectName(QStringLiteral("left_label"));
    return button;
}

}  // namespace

void MainUi::create_main_widget()
{
    main_widget = new QWidget;
    main_layout = new QGridLayout;
    main_widget->setLayout(main_layout);
}

void MainUi::create_left_and_compose_panels()
{
    left_widget = new QWidget;
    left_widget->setObjectName(QStringLiteral("left_widget"));
    left_layout = new QGridLayout;
    left_widget->setLayout(left_layout);
    create_compose_panel();
    place(main_layout, left_widget, {0, 0, 12, 2});
    place(main_layout, right_widget, right_panel_cell);
}

void MainUi::create_window_buttons()
{
    for (const WindowButton& entry : window_buttons) {
        QPushButton*& button = this->*entry.button;
        button = new QPushButton(QString());
        button->setToolTip(QString::fromUtf8(entry.tooltip));
    }
    connect(left_visit, &QPushButton::clicked, this, &MainUi::pushButton_show_max_normal);
    connect(left_close, &QPushButton::clicked, this, &QWidget::close);
    connect(left_mini, &QPushButton::clicked, this, &QWidget::showMinimized);
}

void MainUi::create_navigation_buttons()
{
    left_label_1 = header_button(QStringLiteral("Talvenir"));
    left_label_2 = header_button(QStringLiteral("联系与帮助"));
    for (const NavigationButton& entry : navigation_buttons) {
        QPushButton*& button = this->*entry.button;
        button = new QPushButton(fa::icon(QLatin1String(entry.glyph), Qt::white), QString::fromUtf8(entry.text));
        button->setObjectName(QStringLiteral("left_button"));
        // Checked marks the button of the panel that is open; show_only keeps the mark.
        button->setCheckable(true);
        connect(button, &QPushButton::clicked, this, entry.clicked);
    }
    left_button_1->setChecked(true);  // the compose panel is open at start
}

void MainUi::place_left_panel_widgets()
{
    place(left_layout, left_mini, {0, 0, 1, 1});
    place(left_layout, left_visit, {0, 1, 1, 1});
    place(left_layout, left_close, {0, 2, 1, 1});
    place(left_layout, left_label_1, {1, 0, 1, 3});
    place(left_layout, left_button_1, {2, 0, 1, 3});
    place(left_layout, left_button_2, {3, 0, 1, 3});
    place(left_layout, left_button_3, {4, 0, 1, 3});
    place(left_layout, left_label_2, {5, 0, 1, 3});
    place(left_layout, left_button_4, {6, 0, 1, 3});
    place(left_layout, left_button_5, {7, 0, 1, 3});
    place(left_layout, left_button_6, {8, 0, 1, 3});
}

void MainUi::fix_window_button_sizes()
{
    for (const WindowButton& entry : window_buttons)
        (this->*entry.button)->setFixedSize(15, 15);
}

// The left panel's rules are scoped to it, as when they were its own sheet; the panel itself is
// painted by the first rule.
QString MainUi::shell_style_rules() const
{
    QString rules = QStringLiteral(
        "QWidget#left_widget{background:gray;border-top:1px solid white;border-bottom:1px solid white;"
        "border-left:1px solid white;border-top-left-radius:10px;border-bottom-left-radius:10px;}"
        "QWidget#left_widget QPushButton{border:none;color:white;}"
        "QWidget#left_widget QPushButton#left_label{border:none;border-bottom:1px solid white;font-size:18px;"
        "font-weight:700;font-family: \"Helvetica Neue\", Helvetica, Arial, sans-serif;}"
        "QWidget#left_widget QPushButton#left_button:hover,QWidget#left_widget QPushButton#left_button:checked{"
        "border-left:4px solid red;font-weight:700;}"
        "QWidget#left_widget QPushButton#left_button:focus{text-decoration:underline;}");
    for (const WindowButton& entry : window_buttons)
        rules += QString::fromUtf8(entry.style_sheet)
                     .arg(images::path(QString::fromUtf8(entry.image)), (this->*entry.button)->objectName());
    return rules;
}

void MainUi::make_frameless_and_translucent()
{
    setWindowOpacity(0.9);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlag(Qt::FramelessWindowHint);
}

void MainUi::pushButton_show_max_normal()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

// Sets all six panels in one fixed order, so that exactly one of them is ever visible, and marks
// the button of the one shown.
void MainUi::show_only(QWidget* panel)
{
    for (QWidget* each : {right_widget, right_widget_shuoming, right_widget_xiazai, right_widget_fankui,
                          right_widget_guanyu, right_widget_wenti})
        each->setVisible(each == panel);
    // Also after a click on the open panel's button, which unchecks it before this runs.
    for (const NavigationButton& entry : navigation_buttons)
        (this->*entry.button)->setChecked(this->*entry.panel == panel);
}

void MainUi::push_button_compose_clicked()
{
    show_only(right_widget);
}

void MainUi::push_button_shuoming_clicked()
{
    show_only(right_widget_shuoming);
}

void MainUi::push_button_xiazai_clicked()
{
    show_only(right_widget_xiazai);
}

void MainUi::push_button_fankui_clicked()
{
    show_only(right_widget_fankui);
}

void MainUi::push_button_guanyu_clicked()
{
    show_only(right_widget_guanyu);
}

void MainUi::push_button_wenti_clicked()
{
    show_only(right_widget_wenti);
}

// Only the presses that no child takes for itself arrive here: those on empty areas.
void MainUi::mousePressEvent(QMouseEvent* event)
{
    dragging = true;
    drag_offset = event->pos();
    setCursor(QCursor(Qt::OpenHandCursor));
    event->accept();
}

void MainUi::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging)
        move(event->globalPos() - drag_offset);
    event->accept();
}

void MainUi::mouseReleaseEvent(QMouseEvent* event)
{
    dragging = false;
    setCursor(QCursor(Qt::ArrowCursor));
    event->accept();
}
