#include "GUI.h"

#include <QDesktopServices>
#include <QUrl>

#include <utility>

#include "build_settings.h"

MainUi::MainUi(synthesis::ClientConfig config, QWidget* parent) : QMainWindow(parent), config_(std::move(config))
{
    init_ui();
}

MainUi::~MainUi()
{
    wait_for_job();
}

void MainUi::init_ui()
{
    create_compose_panel();
    build_compose_form();
    setCentralWidget(right_widget);
    apply_compose_style_sheets();
}

void MainUi::wait_for_job()
{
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
