// Shared by the window's tests: a working directory with its own run log, the records read
// back from it, a user who reads and dismisses every dialog, a catcher for what the window
// asks the desktop to open, and a window on the stand-in service.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <string>
#include <vector>

#include "GUI.h"
#include "service_fixture.h"

namespace ui_test {

// The longest a test waits for a composition job to get somewhere; far above what one takes, so
// that only a job that hangs runs into it.
inline constexpr int job_timeout_ms = 60000;

struct SeenDialog {
    QString text;
    QString title;
    QMessageBox::Icon icon;
    QWidget* parent;
    QStringList buttons;  // their texts, as the box shows them
};

// Reads and dismisses every message box that comes up, the way a user would.
class DialogCloser : public QObject {
public:
    DialogCloser();
    std::vector<SeenDialog> seen;
    // The button the user clicks in a box that has one of this text; any other box is accepted.
    QString button_to_click;
    // A key the user presses in a box instead, such as Esc or Return; 0: none.
    int key_to_press = 0;
    QStringList texts() const;
    // Each dialog's first line: what a dialog says, without the details it adds below.
    QStringList first_lines() const;

private:
    void close_open_box();
    QTimer timer_;
};

struct Record {
    QString level;
    QString message;
};

// The run log's records, each line that starts with a time stamp being one record.
std::vector<Record> records_of(const std::string& log);
// The records as "LEVEL message", all of them or the last `count`.
QStringList as_lines(const std::vector<Record>& records);
QStringList tail(const std::vector<Record>& records, int count);
QStringList messages(const std::vector<Record>& records);

// Where a widget sits in a grid: row, column, row span, column span; all -1 when it is not there.
struct GridCell {
    int row = -1, column = -1, row_span = -1, column_span = -1;
    bool operator==(const GridCell&) const = default;
};
GridCell cell_of(QGridLayout* layout, QWidget* widget);
char* toString(const GridCell& cell);

// `count` sentences, each so long that it makes a chunk of its own.
QString chunk_sentences(int count);

// The names in the audio folder of `work_dir`, sorted.
QStringList audio_files(const std::filesystem::path& work_dir);

// Captures what the window asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url);
};

// Makes the program's images reachable as ./assets, as they are when the program runs.
void link_images();

// The program's main window, once the program's own entry has made it.
MainUi* the_window();

// A fresh working directory holding the run log and the program's images.
class LoggedWorkDir {
public:
    LoggedWorkDir();
    ~LoggedWorkDir();
    LoggedWorkDir(const LoggedWorkDir&) = delete;
    LoggedWorkDir& operator=(const LoggedWorkDir&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }
    bool log_open() const { return log_open_; }
    std::string log() const;
    std::vector<Record> records() const { return records_of(log()); }

private:
    test_support::TempWorkDir dir_;
    bool log_open_;
};

// A shown window on the stand-in, in a working directory of its own.
class JobFixture {
public:
    JobFixture();

    void fill_form(const QString& appkey, const QString& token, const QString& text);
    // Presses "音频合成" and waits until the job has ended and its dialog has been dismissed.
    void compose_and_wait();
    void press_compose();
    void wait_for_end();
    // Lets every request the job made reach the UI thread, so that no late dialog goes unseen.
    void settle();

    // What the run log gained after the window was built.
    std::string log() const { return work_dir_.log().substr(log_at_start_); }
    std::vector<Record> records() const { return records_of(log()); }
    const std::filesystem::path& path() const { return work_dir_.path(); }
    standin::Service& service() { return live_.service(); }
    synthesis::ClientConfig config() const { return live_.config(); }
    bool log_open() const { return work_dir_.log_open(); }

private:
    LoggedWorkDir work_dir_;
    test_support::LiveService live_;

public:
    DialogCloser dialogs;
    MainUi window;

private:
    std::size_t log_at_start_;
};

}  // namespace ui_test
