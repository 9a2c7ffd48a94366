// The information panels on real widgets: the texts in their structure, their links, and
// the download button, whose folder opens through the desktop.
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <functional>

#include "GUI.h"
#include "build_settings.h"
#include "run_log.h"
#include "service_fixture.h"
#include "ui_fixture.h"

using namespace ui_test;
namespace fs = std::filesystem;

namespace {

using LabelOf = std::function<QLabel*(const MainUi&)>;

const QRegularExpression link_form("<a href=\"([^\"]*)\" style=\"color:blue\">([^<]*)</a>");

// The number before "、" of every line that starts an item.
QList<int> item_numbers(const QStringList& lines)
{
    static const QRegularExpression numbered("^(\\d+)、");
    QList<int> numbers;
    for (const QString& line : lines)
        if (const auto match = numbered.match(line); match.hasMatch())
            numbers << match.captured(1).toInt();
    return numbers;
}

// Catches the file URLs the window hands to the desktop, for one test.
class FileUrlCatcher {
public:
    FileUrlCatcher() { QDesktopServices::setUrlHandler("file", &catcher_, "open"); }
    ~FileUrlCatcher() { QDesktopServices::unsetUrlHandler("file"); }
    const QList<QUrl>& opened() const { return catcher_.opened; }

private:
    UrlCatcher catcher_;
};

enum class Before { nothing, folder_with_a_file, file_of_that_name, working_folder_gone };

}  // namespace

Q_DECLARE_METATYPE(LabelOf)
Q_DECLARE_METATYPE(Before)

class InfoPanelsTest : public QObject {
    Q_OBJECT

private slots:
    void texts_in_their_structure_data();
    void texts_in_their_structure();
    void the_usage_text_links_the_guide();
    void addresses_that_lead_nowhere_are_text_data();
    void addresses_that_lead_nowhere_are_text();
    void following_a_link_opens_the_browser();
    void the_download_button_opens_the_audio_folder_data();
    void the_download_button_opens_the_audio_folder();
};

void InfoPanelsTest::texts_in_their_structure_data()
{
    QTest::addColumn<LabelOf>("label");
    QTest::addColumn<int>("line_count");
    QTest::addColumn<bool>("break_after_last");
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<int>("lines_with_links");

    // The project's own pages are placeholders, shown as text: one real link is left in each
    // contact text.
    QTest::newRow("usage") << LabelOf([](const MainUi& w) { return w.shuoming_text; }) << 20 << false
                           << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 10, 11, 12} << 1;
    QTest::newRow("feedback") << LabelOf([](const MainUi& w) { return w.fankui_text; }) << 4 << true
                              << QList<int>{1, 2, 3, 4} << 1;
    QTest::newRow("about") << LabelOf([](const MainUi& w) { return w.guanyu_text; }) << 9 << false
                           << QList<int>{1, 2, 3, 4, 5} << 1;
    QTest::newRow("problems") << LabelOf([](const MainUi& w) { return w.wenti_text; }) << 4 << true
                              << QList<int>{1, 2, 3} << 1;
}

// Lines break only at "<br>"; every link is an address, in blue, that points where it says.
void InfoPanelsTest::texts_in_their_structure()
{
    QFETCH(LabelOf, label);
    QFETCH(int, line_count);
    QFETCH(bool, break_after_last);
    QFETCH(QList<int>, numbers);
    QFETCH(int, lines_with_links);

    const LoggedWorkDir dir;
    const MainUi window;
    const QLabel* text = label(window);

    QCOMPARE(text->textFormat(), Qt::RichText);
    QCOMPARE(text->textInteractionFlags(), Qt::TextBrowserInteraction);
    QVERIFY2(!text->openExternalLinks(), "the window opens links, so that it can tell when the desktop cannot");
    QVERIFY(!text->wordWrap());
    QVERIFY(!text->text().contains('\n'));

    QStringList lines = text->text().split("<br>");
    QCOMPARE(lines.last().isEmpty(), break_after_last);
    if (break_after_last)
        lines.removeLast();
    QCOMPARE(lines.size(), line_count);
    QCOMPARE(item_numbers(lines), numbers);

    int linked = 0;
    for (const QString& line : lines) {
        if (!line.contains("<a "))
            continue;
        ++linked;
        QCOMPARE(line.count("<a "), 1);
        const auto link = link_form.match(line);
        QVERIFY2(link.hasMatch(), qPrintable(line));
        QCOMPARE(link.captured(1), link.captured(2));
        QVERIFY2(link.captured(1).startsWith("https://"), qPrintable(line));
    }
    QCOMPARE(linked, lines_with_links);
}

void InfoPanelsTest::the_usage_text_links_the_guide()
{
    const LoggedWorkDir dir;
    const MainUi window;
    const QString guide = QString::fromUtf8(build_settings::guide_url);

    const QStringList lines = window.shuoming_text->text().split("<br>");

    QCOMPARE(lines.first(), "1、打开网址：<a href=\"" + guide + "\" style=\"color:blue\">" + guide + "</a>");
    QCOMPARE(lines.at(8), QString("8、合成音频在当前目录audioFiles中,文件名称为\"日期.mp3\""));
    QCOMPARE(lines.at(4), QString("      本程序利用句号“。”才进行分割，所以请按规范输入文本"));
    // After the fourteen lines of old, what the program offers besides the form.
    QCOMPARE(lines.at(13), QString("文学类音色为长文本语音合成特有音色，且为商用，使用须向阿里云缴费！"));
    const QString features = lines.mid(14).join('\n');
    for (const char* feature : {"打开文本", "批量合成", "生成字幕", "AccessKey", "继续合成", "talvenir compose"})
        QVERIFY2(features.contains(QString::fromUtf8(feature)), feature);
}

// An address on a name reserved for examples leads to no page: it stays readable, as text, and
// no link points there.
void InfoPanelsTest::addresses_that_lead_nowhere_are_text_data()
{
    QTest::addColumn<LabelOf>("label");
    QTest::newRow("usage") << LabelOf([](const MainUi& w) { return w.shuoming_text; });
    QTest::newRow("feedback") << LabelOf([](const MainUi& w) { return w.fankui_text; });
    QTest::newRow("about") << LabelOf([](const MainUi& w) { return w.guanyu_text; });
    QTest::newRow("problems") << LabelOf([](const MainUi& w) { return w.wenti_text; });
}

void InfoPanelsTest::addresses_that_lead_nowhere_are_text()
{
    QFETCH(LabelOf, label);
    const LoggedWorkDir dir;
    const MainUi window;
    const QString text = label(window)->text();

    static const QRegularExpression reserved_host(
        "^https?://([^/]*\\.)?(example(\\.(com|net|org))?|test|invalid|localhost)(/|$)");
    for (auto links = link_form.globalMatch(text); links.hasNext();) {
        const QString address = links.next().captured(1);
        QVERIFY2(!reserved_host.match(address).hasMatch(), qPrintable(address));
    }
    static const QRegularExpression any_address("https?://[^\\s<\"]+");
    int placeholders = 0;
    for (auto addresses = any_address.globalMatch(text); addresses.hasNext();)
        placeholders += reserved_host.match(addresses.next().captured(0)).hasMatch() ? 1 : 0;
    QCOMPARE(placeholders, label(window) == window.shuoming_text ? 0 : 1);
}

// With the keyboard, as links in selectable text can be followed: Tab to the link, Return.
void InfoPanelsTest::following_a_link_opens_the_browser()
{
    const LoggedWorkDir dir;
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    MainUi window;
    window.show();
    QTest::mouseClick(window.left_button_2, Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    window.shuoming_text->setFocus();
    QTest::keyClick(window.shuoming_text, Qt::Key_Tab);
    QTest::keyClick(window.shuoming_text, Qt::Key_Return);
    QDesktopServices::unsetUrlHandler("https");

    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(QString::fromUtf8(build_settings::guide_url))});
    QVERIFY(window.right_widget_shuoming->isVisible());

    // A desktop without a browser: the address is shown to copy.
    QObject no_browser;
    DialogCloser dialogs;
    QDesktopServices::setUrlHandler("https", &no_browser, "no_such_method");
    QTest::keyClick(window.shuoming_text, Qt::Key_Return);
    QDesktopServices::unsetUrlHandler("https");
    QTRY_COMPARE(dialogs.texts(), QStringList{"无法打开网页，请复制下面的地址后自行打开！\n" +
                                              QString::fromUtf8(build_settings::guide_url)});
}

void InfoPanelsTest::the_download_button_opens_the_audio_folder_data()
{
    QTest::addColumn<Before>("before");
    QTest::newRow("no folder") << Before::nothing;
    QTest::newRow("a folder with a file") << Before::folder_with_a_file;
    QTest::newRow("a file of that name") << Before::file_of_that_name;
    QTest::newRow("working folder gone") << Before::working_folder_gone;
}

// Each press asks the desktop to open the folder, by its absolute file URL; what is there stays.
void InfoPanelsTest::the_download_button_opens_the_audio_folder()
{
    QFETCH(Before, before);

    // The run log lives apart, so that it can be read when the working folder is gone.
    QTemporaryDir log_dir;
    QVERIFY(!run_log::open((log_dir.path() + "/run.log").toStdString()));
    const test_support::TempWorkDir dir;
    link_images();
    const fs::path folder = dir.path() / "audioFiles";
    DialogCloser dialogs;
    FileUrlCatcher desktop;
    MainUi window;
    window.show();
    QTest::mouseClick(window.left_button_3, Qt::LeftButton);
    switch (before) {
    case Before::nothing:
        break;
    case Before::folder_with_a_file:
        fs::create_directory(folder);
        test_support::write_file(folder / "AUDIO_2020111_800__0.mp3", "audio");
        break;
    case Before::file_of_that_name:
        test_support::write_file(folder, "not a folder");
        break;
    case Before::working_folder_gone:
        fs::remove_all(dir.path());
        break;
    }

    QTest::mouseClick(window.xiazai_button, Qt::LeftButton);
    QTest::mouseClick(window.xiazai_button, Qt::LeftButton);

    const std::vector<Record> records =
        records_of(test_support::read_file((log_dir.path() + "/run.log").toStdString()));
    run_log::close();
    if (before == Before::working_folder_gone) {
        QCOMPARE(desktop.opened(), QList<QUrl>{});
        QCOMPARE(dialogs.seen.size(), std::size_t{2});
        QVERIFY2(dialogs.texts().first().startsWith("无法创建音频文件夹audioFiles："),
                 qPrintable(dialogs.texts().first()));
        QCOMPARE(tail(records, 1), QStringList{"WARNING " + dialogs.texts().first().chopped(1)});
        return;
    }
    const QUrl expected = QUrl::fromLocalFile(QString::fromStdString(folder.string()));
    QVERIFY(expected.toLocalFile().startsWith('/'));
    QCOMPARE(desktop.opened(), (QList<QUrl>{expected, expected}));
    QVERIFY(dialogs.seen.empty());
    QCOMPARE(messages(records), QStringList{"首次进行语音合成无json信息文件"});
    if (before == Before::file_of_that_name) {
        QCOMPARE(test_support::read_file(folder), std::string("not a folder"));
        return;
    }
    QVERIFY(fs::is_directory(folder));
    const auto entries = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    QCOMPARE(entries, before == Before::nothing ? 0 : 1);
}

QTEST_MAIN(InfoPanelsTest)
#include "info_panels_test.moc"
