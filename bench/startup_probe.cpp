// Loaded into a Qt program with LD_PRELOAD by the start-up benchmark. Notes when the application
// object is made, when the first window is exposed and when the event loop is next idle, writes
// those times and the resident memory then to the file named by TALVENIR_STARTUP_REPORT, and
// ends the event loop, so that the program then ends as it does when its window is closed.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <fstream>

#include "process.h"

namespace {

class FirstExposure : public QObject {
public:
    FirstExposure(double application_made, QObject* parent) : QObject(parent), application_made_(application_made) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && watched->isWindowType() && static_cast<QWindow*>(watched)->isExposed()) {
            exposed_ = bench::monotonic_seconds();
            QCoreApplication::instance()->removeEventFilter(this);
            // A zero timer fires once the events already queued have been handled.
            QTimer::singleShot(0, this, [this] { report_and_quit(); });
        }
        return false;
    }

private:
    void report_and_quit() const
    {
        const double idle = bench::monotonic_seconds();
        if (const char* path = std::getenv("TALVENIR_STARTUP_REPORT")) {
            std::ofstream report(path);
            report.precision(17);
            report << "application_made=" << application_made_ << "\n"
                   << "exposed=" << exposed_ << "\n"
                   << "idle=" << idle << "\n"
                   << "rss_kb=" << bench::status_kb("VmRSS") << "\n";
        }
        QCoreApplication::exit(0);
    }

    double application_made_;
    double exposed_ = 0;
};

void watch_first_exposure()
{
    QCoreApplication* application = QCoreApplication::instance();
    application->installEventFilter(new FirstExposure(bench::monotonic_seconds(), application));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(watch_first_exposure)
