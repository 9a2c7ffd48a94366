#include "GUI.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QIcon>
#include <QUrl>

#include <utility>

#include "build_settings.h"
#include "images.h"

MainUi::MainUi(synthesis::ClientConfig config, QWidget* parent) : QMainWindow(parent), config_(std::move(config))
{
    setWindowTitle(QStringLiteral("Talvenir"));
    setWindowIcon(QIcon(images::path(QStringLiteral("Talvenir.jpg"))));
    init_ui();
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
    apply_style_sheets();
    make_frameless_and_translucent();
    apply_main_style_sheet();
    main_layout->setSpacing(0);
    set_up_keyboard();
}

void MainUi::apply_style_sheets()
{
    apply_shell_style_sheets();
    apply_compose_style_sheets();
    apply_info_panel_style_sheets();
}

void MainUi::wait_for_job()
{
    stop_batch_after_current();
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
        QDesktopServices::openUrl(page);
}
