#include "ui_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>
#include <regex>
#include <sstream>

#include "run_log.h"
#include "sample_text.h"

namespace ui_test {

DialogCloser::DialogCloser()
{
    connect(&timer_, &QTimer::timeout, this, &DialogCloser::close_open_box);
    timer_.start(10);
}

QStringList DialogCloser::texts() const
{
    QStringList list;
    for (const SeenDialog& dialog : seen)
        list << dialog.text;
    return list;
}

QStringList DialogCloser::first_lines() const
{
    QStringList list;
    for (const QString& text : texts())
        list << text.section(QLatin1Char('\n'), 0, 0);
    return list;
}

void DialogCloser::close_open_box()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
        return;
    QStringList buttons;
    for (const QAbstractButton* button : box->buttons())
        buttons << button->text();
    seen.push_back({box->text(), box->windowTitle(), box->icon(), box->parentWidget(), buttons});
    if (key_to_press != 0)
        return QTest::keyClick(box, static_cast<Qt::Key>(key_to_press));
    for (QAbstractButton* button : box->buttons())
        if (!button_to_click.isEmpty() && button->text() == button_to_click)
            return button->click();
    box->accept();
}

std::vector<Record> records_of(const std::string& log)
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

QStringList as_lines(const std::vector<Record>& records)
{
    QStringList lines;
    for (const Record& record : records)
        lines << record.level + ' ' + record.message;
    return lines;
}

QStringList tail(const std::vector<Record>& records, int count)
{
    const QStringList lines = as_lines(records);
    return lines.mid(std::max(0, lines.size() - count));
}

QStringList messages(const std::vector<Record>& records)
{
    QStringList list;
    for (const Record& record : records)
        list << record.message;
    return list;
}

GridCell cell_of(QGridLayout* layout, QWidget* widget)
{
    GridCell cell;
    const int index = layout->indexOf(widget);
    if (index >= 0)
        layout->getItemPosition(index, &cell.row, &cell.column, &cell.row_span, &cell.column_span);
    return cell;
}

char* toString(const GridCell& cell)
{
    return QTest::toString(
        QStringLiteral("(%1, %2, %3, %4)").arg(cell.row).arg(cell.column).arg(cell.row_span).arg(cell.column_span));
}

QStringList audio_files(const std::filesystem::path& work_dir)
{
    QStringList names;
    for (const std::string& name : test_support::file_names(work_dir / "audioFiles"))
        names << QString::fromStdString(name);
    return names;
}

QString chunk_sentences(int count)
{
    return QString::fromStdString(test_support::sentences(static_cast<std::size_t>(count)));
}

void UrlCatcher::open(const QUrl& url)
{
    opened << url;
}

MainUi* the_window()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<MainUi*>(widget))
            return window;
    return nullptr;
}

void link_images()
{
    std::filesystem::create_directory_symlink(TALVENIR_SOURCE_DIR "/assets", "assets");
}

LoggedWorkDir::LoggedWorkDir() : log_open_(!run_log::open(run_log::file_name))
{
    link_images();
}

LoggedWorkDir::~LoggedWorkDir()
{
    run_log::close();
}

std::string LoggedWorkDir::log() const
{
    return test_support::read_file(path() / run_log::file_name);
}

JobFixture::JobFixture()
    : live_(work_dir_.path() / "pki"), window(live_.config()), log_at_start_(work_dir_.log().size())
{
    window.show();
}

void JobFixture::fill_form(const QString& appkey, const QString& token, const QString& text)
{
    window.right_bar_widget_appkey_input->setText(appkey);
    window.right_bar_widget_token_input->setText(token);
    window.right_bar_widget_text_input->setPlainText(text);
}

void JobFixture::compose_and_wait()
{
    press_compose();
    wait_for_end();
}

void JobFixture::press_compose()
{
    QTest::mouseClick(window.compose_voice_button, Qt::LeftButton);
}

void JobFixture::wait_for_end()
{
    QTRY_VERIFY_WITH_TIMEOUT(window.compose_voice_button->isEnabled() && !dialogs.seen.empty(), job_timeout_ms);
    settle();
}

void JobFixture::settle()
{
    window.wait_for_job();
    QCoreApplication::processEvents();
}

}  // namespace ui_test
