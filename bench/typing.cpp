// talvenir-bench-typing: typing into a text of about a megabyte in the compose form, with the cost
// line following the text, against the same typing into a bare text box. A keystroke every 30 ms
// (a fast typist) in a running event loop; for each, how long the UI thread was busy until the next
// (the key, painting, the cost line's update when it fell due), and the longest single event.
// Prints a Markdown table; asserts nothing.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "GUI.h"
#include "sample_text.h"
#include "scratch.h"
#include "stats.h"
#include "text_cost.h"

namespace {

constexpr std::size_t text_code_points = 350'000;  // about 1 MB of UTF-8
constexpr int keystrokes = 400;
constexpr int keystroke_interval_ms = 30;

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

    double busy_ms = 0;     // since the last reset
    double longest_ms = 0;  // the longest single event since the last reset
    void reset() { busy_ms = longest_ms = 0; }

private:
    int depth_ = 0;
    QElapsedTimer clock_;
};

struct Busy {
    std::vector<double> per_keystroke_ms;  // the UI thread's busy time from one keystroke to the next
    double longest_event_ms = 0;
};

// Paragraphs of a few sentences, as a chapter of a novel is laid out; a text box lays out a
// paragraph whole, so one paragraph of a megabyte would measure the box, not the form.
QString in_paragraphs(const std::string& text)
{
    QString paragraphs = QString::fromStdString(text);
    int sentences = 0;
    for (int at = paragraphs.indexOf(QChar(0x3002)); at >= 0; at = paragraphs.indexOf(QChar(0x3002), at + 1))
        if (++sentences % 8 == 0)
            paragraphs.insert(++at, QLatin1Char('\n'));
    return paragraphs;
}

// The box's time to take the whole text, as when a file is loaded.
double load_ms(QTextEdit* box, const QString& text)
{
    QElapsedTimer clock;
    clock.start();
    box->setPlainText(text);
    QCoreApplication::processEvents();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// A key pressed and let go, as the desktop sends it.
void type_key(QWidget* target, char letter)
{
    const QString text(QLatin1Char{letter});
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (letter - 'a'), Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + (letter - 'a'), Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
}

// Types into the middle of `box`, one key every interval in a running event loop.
Busy type_into(TimedApplication& application, QTextEdit* box)
{
    QTextCursor cursor = box->textCursor();
    cursor.setPosition(box->document()->characterCount() / 2);
    box->setTextCursor(cursor);
    box->setFocus();
    QCoreApplication::processEvents();
    Busy busy;
    for (int i = 0; i < keystrokes; ++i) {
        application.reset();
        type_key(box, static_cast<char>('a' + i % 26));
        QEventLoop typist;
        QTimer::singleShot(keystroke_interval_ms, &typist, &QEventLoop::quit);
        typist.exec();
        busy.per_keystroke_ms.push_back(application.busy_ms);
        busy.longest_event_ms = std::max(busy.longest_event_ms, application.longest_ms);
    }
    return busy;
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

void print_row(const char* name, const Busy& busy)
{
    std::cout << "| " << name << " | " << bench::fixed(bench::median(busy.per_keystroke_ms), 2) << " | "
              << bench::fixed(percentile(busy.per_keystroke_ms, 0.99), 2) << " | "
              << bench::fixed(busy.longest_event_ms, 2) << " |\n";
}

// One update of the cost line without the widgets: the text taken from the box, and its cost.
double cost_update_ms(QTextEdit* box)
{
    std::vector<double> runs;
    for (int i = 0; i < 15; ++i) {
        QElapsedTimer clock;
        clock.start();
        const synthesis::TextCost cost = synthesis::cost_of(box->toPlainText().toStdString(), "Xiaoyun", -100);
        runs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (cost.characters == 0)
            std::cerr << "no text\n";
    }
    return bench::median(runs);
}

}  // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication application(argc, argv);
    const test_support::TempWorkDir scratch("talvenir-bench");  // the window's settings file, not the user's
    const QString text = in_paragraphs(test_support::chinese_text(text_code_points));

    QTextEdit bare;
    bare.resize(620, 180);
    bare.show();
    const double bare_load = load_ms(&bare, text);
    const Busy bare_busy = type_into(application, &bare);

    MainUi window;
    window.show();
    const double form_load = load_ms(window.right_bar_widget_text_input, text);
    const Busy form_busy = type_into(application, window.right_bar_widget_text_input);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)  // the cost line's last update
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    std::cout << "Text of " << text.size() << " characters (" << text.toUtf8().size() << " bytes), " << keystrokes
              << " keystrokes, one every " << keystroke_interval_ms << " ms.\n\n"
              << "| text box | UI thread busy per keystroke, median ms | 99th percentile ms | longest event ms |\n"
              << "|---|---:|---:|---:|\n";
    print_row("bare QTextEdit", bare_busy);
    print_row("compose form with the cost line", form_busy);
    std::cout << "\nLoading the whole text: " << bench::fixed(bare_load, 0) << " ms into the bare box, "
              << bench::fixed(form_load, 0) << " ms into the form\n";
    std::cout << "One cost update (text taken from the box, counted and cut): "
              << bench::fixed(cost_update_ms(window.right_bar_widget_text_input), 2) << " ms\n"
              << "Cost line after typing: " << window.text_cost_label->text().toStdString() << '\n';
    return 0;
}
