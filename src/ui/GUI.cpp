#include "GUI.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QIcon>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QUrl>

#include <utility>

#include "build_settings.h"
#include "composition_control.h"
#include "desktop_open.h"
#include "images.h"

MainUi::MainUi(synthesis::ClientConfig config, QWidget* parent) : QMainWindow(parent), config_(std::move(config))
{
    setWindowTitle(QStringLiteral("Talvenir"));
    setWindowIcon(QIcon(images::path(QStringLiteral("Talvenir.jpg"))));
    init_ui();
    result_row->offer_unfinished_jobs();
}

MainUi::~MainUi()
{
    wait_for_job();
}

// The order matters: the settings are read into a finished form, and the style sheets are
// applied only when every widget exists.
void MainUi::init_ui()
{
    setFixedSize(960, 700);
    create_main_widget();
    create_left_and_compose_panels();
    create_window_buttons();
    create_navigation_buttons();
    place_left_panel_widgets();
    build_compose_form();
    fix_window_button_sizes();
    build_info_panels();
    setCentralWidget(main_widget);
    get_last_voice_info();
    name_styled_widgets();
    apply_style_sheets();
    make_frameless_and_translucent();
    main_layout->setSpacing(0);
    set_up_keyboard();
}

// The rules select the widgets they style by these names.
void MainUi::name_styled_widgets()
{
    const std::pair<QWidget*, const char*> widgets[] = {
        {left_mini, "left_mini"},
        {left_visit, "left_visit"},
        {left_close, "left_close"},
        {right_bar_widget_appkey_input, "right_bar_widget_appkey_input"},
        {right_bar_widget_token_input, "right_bar_widget_token_input"},
        {right_bar_widget_speech_rate_input, "right_bar_widget_speech_rate_input"},
        {right_bar_widget_volume_input, "right_bar_widget_volume_input"},
        {right_bar_widget_text_input, "right_bar_widget_text_input"},
        {right_bar_widget_format_input, "right_bar_widget_format_input"},
        {right_bar_widget_voice_input, "right_bar_widget_voice_input"},
        {test_voice_button, "test_voice_button"},
        {compose_voice_button, "compose_voice_button"},
        {cancel_compose_button, "cancel_compose_button"},
        {compose_progress_bar, "compose_progress_bar"},
        {open_text_button, "open_text_button"},
        {xiazai_button, "xiazai_button"},
    };
    for (const auto& [widget, name] : widgets)
        widget->setObjectName(QString::fromLatin1(name));
}

// Once, on the central widget: one sheet to parse and match instead of one per widget. Dialogs,
// which are not inside it, keep the desktop's look.
void MainUi::apply_style_sheets()
{
    main_widget->setStyleSheet(shell_style_rules() + compose_style_rules() + info_panel_style_rules());
}

void MainUi::wait_for_job()
{
    stop_batch_after_current();
    // A long-text task whose polls never end would keep a process without a window for hours.
    if (control_)
        control_->stop_long_task_at(std::chrono::steady_clock::now() + closed_window_task_limit);
    if (thread.joinable())
        thread.join();
    // With the event loop gone, the relay's deleteLater would never run; a relay whose
    // thread has finished can be deleted here, and its pending dialog goes with the window.
    if (message) {
        message->wait();
        delete message.data();
    }
}

void MainUi::open_test_voice_url()
{
    const QUrl page(QString::fromUtf8(build_settings::preview_url));
    // The toolkit cannot ask the browser for a new tab; the second request is the retry.
    if (!QDesktopServices::openUrl(page))
        open_or_show(page, QStringLiteral("配音试听页面"), this);
}
