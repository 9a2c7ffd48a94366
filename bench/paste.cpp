// talvenir-bench-paste: a text of 10 MB pasted into the compose form and composed at once, against
// the stand-in on loopback: how long from the paste until the service sees the composition's first
// request and its first synthesis, and where the UI thread's time went on the way. Offscreen
// platform; prints a Markdown table; asserts nothing.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "GUI.h"
#include "run_log.h"
#include "sample_text.h"
#include "scratch.h"
#include "service_fixture.h"
#include "stats.h"

namespace {

constexpr std::size_t text_bytes = 10 * 1024 * 1024;
constexpr int runs = 5;

// Times every event the UI thread handles, from the outermost dispatch: its busy time.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth_++ == 0)
            clock_.start();
        const bool handled = QApplication::notify(receiver, event);
        if (--depth_ == 0) {
            const double ms = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
            busy_ms += ms;
            longest_ms = std::max(longest_ms, ms);
        }
        return handled;
    }

    double busy_ms = 0;
    double longest_ms = 0;  // the longest single event

private:
    int depth_ = 0;
    QElapsedTimer clock_;
};

// Paragraphs of eight sentences, as a chapter of a novel is laid out, up to `bytes` of UTF-8.
QString chapter_of(std::size_t bytes)
{
    QString text = QString::fromStdString(test_support::chinese_text(bytes / 3));
    int sentences = 0;
    for (int at = text.indexOf(QChar(0x3002)); at >= 0; at = text.indexOf(QChar(0x3002), at + 1))
        if (++sentences % 8 == 0)
            text.insert(++at, QLatin1Char('\n'));
    return text;
}

// Dismisses each dialog, as the user would, and says what it told.
class DialogCloser : public QObject {
public:
    DialogCloser()
    {
        connect(&timer_, &QTimer::timeout, this, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                std::cerr << "dialog: " << box->text().toStdString() << '\n';
                box->accept();
            }
        });
        timer_.start(10);
    }

private:
    QTimer timer_;
};

double ms_since(const QElapsedTimer& clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

struct Run {
    double paste_ms = 0;          // the paste itself, into the box
    double settled_busy_ms = 0;   // the UI thread's work after it until the next idle moment (layout, cost line)
    double press_ms = 0;          // the press of "音频合成": the form's values taken, the job started
    double first_request_ms = 0;  // from the paste to the composition's first request
    double first_synthesis_ms = 0;
    double ui_busy_ms = 0;  // the UI thread's work from the paste to the first synthesis
    double longest_event_ms = 0;
};

// Notes when the service sees its first request and its first synthesis, counted from `clock`.
class RequestWatch {
public:
    RequestWatch(standin::Service& service, const QElapsedTimer& clock)
        : watcher_([this, &service, &clock] {
              while (!done_) {
                  const std::vector<standin::RecordedRequest> seen = service.requests();
                  if (first_request_ms_ < 0 && !seen.empty())
                      first_request_ms_ = ms_since(clock);
                  for (const standin::RecordedRequest& request : seen)
                      if (request.step == standin::Step::synthesis_check && first_synthesis_ms_ < 0)
                          first_synthesis_ms_ = ms_since(clock);
                  if (first_synthesis_ms_ >= 0)
                      return;
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {}
    ~RequestWatch()
    {
        done_ = true;
        watcher_.join();
    }
    bool seen_synthesis() const { return first_synthesis_ms_ >= 0; }
    double first_request_ms() const { return first_request_ms_; }
    double first_synthesis_ms() const { return first_synthesis_ms_; }

private:
    std::atomic<double> first_request_ms_{-1};
    std::atomic<double> first_synthesis_ms_{-1};
    std::atomic<bool> done_{false};
    std::thread watcher_;
};

Run paste_and_compose(TimedApplication& application, MainUi& window, standin::Service& service)
{
    QTextEdit* box = window.right_bar_widget_text_input;
    box->clear();
    QCoreApplication::processEvents();
    service.clear_requests();
    Run run;
    QElapsedTimer clock;
    clock.start();
    RequestWatch watch(service, clock);
    box->setFocus();
    box->paste();
    run.paste_ms = ms_since(clock);
    application.busy_ms = 0;
    application.longest_ms = 0;
    QCoreApplication::processEvents();
    run.settled_busy_ms = application.busy_ms;

    QElapsedTimer press;
    press.start();
    window.compose_voice_button->click();
    run.press_ms = ms_since(press);
    while (!watch.seen_synthesis() && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    run.ui_busy_ms = run.paste_ms + run.press_ms + application.busy_ms;
    run.longest_event_ms = application.longest_ms;
    run.first_request_ms = watch.first_request_ms();
    run.first_synthesis_ms = watch.first_synthesis_ms();
    window.cancel_compose();
    while (!window.compose_voice_button->isEnabled())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return run;
}

std::vector<double> column(const std::vector<Run>& all, double Run::*field)
{
    std::vector<double> values;
    for (const Run& run : all)
        values.push_back(run.*field);
    return values;
}

}  // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication application(argc, argv);
    const test_support::TempWorkDir scratch("talvenir-bench");
    if (const auto failure = run_log::open(run_log::file_name))
        std::cerr << "no run log: " << *failure << '\n';
    test_support::LiveService live(scratch.path() / "pki");
    const DialogCloser dialogs;
    MainUi window(live.config());
    window.show();
    window.right_bar_widget_appkey_input->setText(QStringLiteral("demo-appkey"));
    window.right_bar_widget_token_input->setText(QStringLiteral("demo-token"));
    const QString text = chapter_of(text_bytes);
    QGuiApplication::clipboard()->setText(text);

    std::vector<Run> all;
    for (int i = 0; i < runs; ++i)
        all.push_back(paste_and_compose(application, window, live.service()));

    std::cout << "A paste of " << text.size() << " characters (" << text.toUtf8().size()
              << " bytes of UTF-8), composed at once; the median of " << runs << " runs.\n\n"
              << "| step | ms |\n|---|---:|\n"
              << "| the paste into the text box | " << bench::fixed(bench::median(column(all, &Run::paste_ms)), 0)
              << " |\n"
              << "| the UI thread's work after it, until idle | "
              << bench::fixed(bench::median(column(all, &Run::settled_busy_ms)), 0) << " |\n"
              << "| the press: the form's values taken, the job started | "
              << bench::fixed(bench::median(column(all, &Run::press_ms)), 0) << " |\n"
              << "| from the paste to the first request | "
              << bench::fixed(bench::median(column(all, &Run::first_request_ms)), 0) << " |\n"
              << "| from the paste to the first synthesis | "
              << bench::fixed(bench::median(column(all, &Run::first_synthesis_ms)), 0) << " |\n"
              << "| the UI thread's work in that time (the box's layout in steps, the cost line, painting) | "
              << bench::fixed(bench::median(column(all, &Run::ui_busy_ms)), 0) << " |\n"
              << "| the longest single event after the paste | "
              << bench::fixed(bench::median(column(all, &Run::longest_event_ms)), 0) << " |\n";
    run_log::close();
    return 0;
}
