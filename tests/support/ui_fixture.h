// Shared by the widget tests: reading dialogs as a user would, and reading the run log back.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

struct SeenDialog {
    QString text;
    QString title;
    QMessageBox::Icon icon;
    QWidget* parent;
};

// Reads and dismisses every message box that comes up.
class DialogCloser : public QObject {
public:
    DialogCloser()
    {
        connect(&timer_, &QTimer::timeout, this, &DialogCloser::close_open_box);
        timer_.start(10);
    }

    std::vector<SeenDialog> seen;

    QStringList texts() const
    {
        QStringList list;
        for (const SeenDialog& dialog : seen)
            list << dialog.text;
        return list;
    }

private:
    void close_open_box()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen.push_back({box->text(), box->windowTitle(), box->icon(), box->parentWidget()});
        box->accept();
    }

    QTimer timer_;
};

struct Record {
    QString level;
    QString message;
};

// The run log's records: each line that starts with a time stamp begins one.
inline std::vector<Record> records_of(const std::string& log)
{
    static const std::regex layout(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - .*\[line:\d+\] - ([A-Z]+): (.*)$)");
    std::vector<Record> records;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, layout))
            records.push_back({QString::fromStdString(match[1]), QString::fromStdString(match[2])});
    }
    return records;
}

}  // namespace test_support
