// The last-settings file on real widgets: what the compose job stores, byte for byte and
// readable by its owner only, and what a fresh window makes of good and bad files.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "GUI.h"
#include "service_fixture.h"
#include "ui_fixture.h"

using namespace ui_test;
namespace fs = std::filesystem;

namespace {

constexpr char settings_file[] = "voice_data.json";
constexpr char read_ok[] = "INFO 读取json语音合成历史信息成功";
constexpr char bad_file[] = "WARNING json信息文件voice_data.json有误，未读取的设置保持默认：";

// The form's six settings as a window shows them: appkey, token, speech rate, volume, format, voice.
QStringList shown_settings(const MainUi& window)
{
    return {window.right_bar_widget_appkey_input->text(),        window.right_bar_widget_token_input->text(),
            window.right_bar_widget_speech_rate_input->text(),   window.right_bar_widget_volume_input->text(),
            window.right_bar_widget_format_input->currentText(), window.right_bar_widget_voice_input->currentText()};
}

const QStringList defaults{"", "", "-100", "100", "mp3", "小云"};

fs::perms rights_of(const fs::path& path)
{
    return fs::status(path).permissions() & fs::perms::mask;
}

// Every entry of the folder but the run log, the images and the stand-in's certificates.
QStringList entries_besides_log(const fs::path& folder)
{
    QStringList names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != "日志.log" && name != "pki" && name != "assets")
            names << QString::fromStdString(name);
    }
    names.sort();
    return names;
}

// Sets the process's file-creation mask for one scope.
class Umask {
public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }

private:
    mode_t previous_;
};

enum class Entry { content, folder, pipe, unreadable };

}  // namespace

Q_DECLARE_METATYPE(Entry)

class SettingsFileTest : public QObject {
    Q_OBJECT

private slots:
    void the_job_stores_the_form_as_exact_text();
    void stored_settings_fill_a_fresh_window();
    void member_order_and_white_space_carry_no_meaning();
    void a_bad_file_keeps_the_defaults_of_what_it_lacks_data();
    void a_bad_file_keeps_the_defaults_of_what_it_lacks();
    void the_file_is_readable_by_its_owner_only_data();
    void the_file_is_readable_by_its_owner_only();
    void a_failed_check_leaves_the_file_as_it_was();
    void a_file_that_cannot_be_written_ends_the_job();
    void a_file_too_large_to_read_is_told_before_it_is_replaced_data();
    void a_file_too_large_to_read_is_told_before_it_is_replaced();
};

// The next start shows the form as it was at the press.
void SettingsFileTest::the_job_stores_the_form_as_exact_text()
{
    JobFixture job;
    job.fill_form("demo-appkey", "demo-token", "早上好。");
    job.window.right_bar_widget_speech_rate_input->setText("-300");

    job.compose_and_wait();

    QCOMPARE(job.dialogs.first_lines(), QStringList{"音频合成成功！"});
    QCOMPARE(QString::fromStdString(test_support::read_file(settings_file)),
             QString("{\n"
                     "    \"appkey\": \"demo-appkey\",\n"
                     "    \"token\": \"demo-token\",\n"
                     "    \"speech_rate\": -300,\n"
                     "    \"volume\": 100,\n"
                     "    \"format\": \"mp3\",\n"
                     "    \"voice\": \"小云\"\n"
                     "}"));
    // Stored after the parameters are logged and before the synthesis starts.
    const QStringList logged = messages(job.records());
    const auto stored = logged.indexOf("写入json文件信息成功");
    QCOMPARE(logged.indexOf("参数填写完毕"), stored - 1);
    QVERIFY(logged.indexOf("success") > stored);

    const MainUi next_start;
    QCOMPARE(shown_settings(next_start), (QStringList{"demo-appkey", "demo-token", "-300", "100", "mp3", "小云"}));
}

// Quotes, backslashes and control characters are escaped; everything else stands as itself.
void SettingsFileTest::stored_settings_fill_a_fresh_window()
{
    LoggedWorkDir dir;
    const std::string appkey = "key \"a\\b\" \b\f\n\r\t\x01\x1f\x7f é中";
    QCOMPARE(MainUi::write_voice_info_json(appkey, "tok/en", 7, 55, "wav", "艾夏"), std::nullopt);
    QCOMPARE(QString::fromStdString(test_support::read_file(settings_file)),
             QString("{\n"
                     "    \"appkey\": \"key \\\"a\\\\b\\\" \\b\\f\\n\\r\\t\\u0001\\u001f\x7f é中\",\n"
                     "    \"token\": \"tok/en\",\n"
                     "    \"speech_rate\": 7,\n"
                     "    \"volume\": 55,\n"
                     "    \"format\": \"wav\",\n"
                     "    \"voice\": \"艾夏\"\n"
                     "}"));

    const MainUi window;

    QCOMPARE(shown_settings(window), (QStringList{QString::fromStdString(appkey), "tok/en", "7", "55", "wav", "艾夏"}));
    QCOMPARE(as_lines(dir.records()), QStringList{read_ok});
}

void SettingsFileTest::member_order_and_white_space_carry_no_meaning()
{
    LoggedWorkDir dir;
    test_support::write_file(settings_file, "\r\n\t{\"voice\":\"Lydia\" , \"format\" :\"pcm\",\r\n\"volume\":0,"
                                            "\"speech_rate\":\t500,\"token\":\"t\",\n\n\"appkey\":\"k\"}\n\n");

    const MainUi window;

    QCOMPARE(shown_settings(window), (QStringList{"k", "t", "500", "0", "pcm", "Lydia"}));
    QCOMPARE(as_lines(dir.records()), QStringList{read_ok});
}

void SettingsFileTest::a_bad_file_keeps_the_defaults_of_what_it_lacks_data()
{
    QTest::addColumn<Entry>("entry");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("problem");  // empty: the file is good

    const QByteArray good_rest = R"("speech_rate": 20, "volume": 30, "format": "wav", "voice": "艾夏"})";
    QTest::newRow("not JSON") << Entry::content << QByteArray("appkey = k\ntoken = t\n") << defaults
                              << "不是有效的JSON";
    QTest::newRow("binary") << Entry::content << QByteArray("\x89PNG\r\n\x1a\n\0\0\xff\xfe", 12) << defaults
                            << "不是有效的JSON";
    QTest::newRow("empty") << Entry::content << QByteArray() << defaults << "不是有效的JSON";
    QTest::newRow("cut short") << Entry::content << QByteArray("{\n    \"appkey\": \"k\",\n    \"tok") << defaults
                               << "不是有效的JSON";
    QTest::newRow("not UTF-8") << Entry::content << QByteArray("{\"appkey\": \"\xff\xfe\"}") << defaults
                               << "不是有效的JSON";
    QTest::newRow("an array") << Entry::content << QByteArray(R"(["k", "t"])") << defaults << "不是JSON对象";
    QTest::newRow("a string") << Entry::content << QByteArray(R"("小云")") << defaults << "不是JSON对象";
    QTest::newRow("no token") << Entry::content << QByteArray(R"({"appkey": "k", )") + good_rest
                              << QStringList{"k", "", "20", "30", "wav", "艾夏"} << "缺少token";
    QTest::newRow("other types")
        << Entry::content
        << QByteArray(
               R"({"appkey": "k", "token": null, "speech_rate": "20", "volume": 30.5, "format": "wav", "voice": 7})")
        << QStringList{"k", "", "-100", "100", "wav", "小云"}
        << "token不是字符串；speech_rate不是整数；volume不是整数；voice不是字符串";
    QTest::newRow("no members") << Entry::content << QByteArray("{}") << defaults
                                << "缺少appkey；缺少token；缺少speech_rate；缺少volume；缺少format；缺少voice";
    QTest::newRow("larger than 1 MB") << Entry::content
                                      << QByteArray(R"({"appkey": ")") + QByteArray(1 << 20, 'k') +
                                             R"(", "token": "t", )" + good_rest
                                      << defaults << "文件大于1 MB";
    QTest::newRow("a folder") << Entry::folder << QByteArray() << defaults << "是一个文件夹";
    QTest::newRow("a pipe") << Entry::pipe << QByteArray() << defaults << "不是普通文件";
    QTest::newRow("unreadable") << Entry::unreadable << QByteArray(R"({"appkey": "k", "token": "t", )") + good_rest
                                << defaults
                                << "无法打开：" + QString::fromStdString(std::system_category().message(EACCES));
    // Not a bad file: values that match no item leave their box as it was.
    QTest::newRow("no such items") << Entry::content
                                   << QByteArray(R"({"appkey": "k", "token": "t", "speech_rate": 9999, "volume": -5, )"
                                                 R"("format": "MP3", "voice": "Xiaoyun"})")
                                   << QStringList{"k", "t", "9999", "-5", "mp3", "小云"} << "";
}

// The window is built all the same: it applies what it can and says in one record what was wrong.
void SettingsFileTest::a_bad_file_keeps_the_defaults_of_what_it_lacks()
{
    QFETCH(Entry, entry);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, shown);
    QFETCH(QString, problem);

    LoggedWorkDir dir;
    switch (entry) {
    case Entry::content:
        test_support::write_file(settings_file, content.toStdString());
        break;
    case Entry::folder:
        fs::create_directory(settings_file);
        break;
    case Entry::pipe:
        QCOMPARE(::mkfifo(settings_file, 0600), 0);
        break;
    case Entry::unreadable:
        if (::geteuid() == 0)
            QSKIP("the superuser reads every file");
        test_support::write_file(settings_file, content.toStdString());
        fs::permissions(settings_file, fs::perms::none);
        break;
    }

    const MainUi window;

    QCOMPARE(shown_settings(window), shown);
    QCOMPARE(as_lines(dir.records()), QStringList{problem.isEmpty() ? QString(read_ok) : bad_file + problem});
}

void SettingsFileTest::the_file_is_readable_by_its_owner_only_data()
{
    QTest::addColumn<int>("earlier_rights");  // -1: no earlier file
    QTest::addColumn<int>("mask");

    QTest::newRow("new file") << -1 << 022;
    QTest::newRow("new file, no mask") << -1 << 0;
    QTest::newRow("earlier file 0644") << 0644 << 022;
    QTest::newRow("earlier file 0666, no mask") << 0666 << 0;
}

// Written whole beside the old file and renamed over it: the old rights go, no other file stays.
void SettingsFileTest::the_file_is_readable_by_its_owner_only()
{
    QFETCH(int, earlier_rights);
    QFETCH(int, mask);

    const test_support::TempWorkDir dir;
    const Umask umask_for_test(static_cast<mode_t>(mask));
    if (earlier_rights >= 0) {
        test_support::write_file(settings_file, "{\"appkey\": \"old\"}");
        fs::permissions(settings_file, static_cast<fs::perms>(earlier_rights));
    }

    QCOMPARE(MainUi::write_voice_info_json("k", "secret-token", 0, 100, "mp3", "小云"), std::nullopt);

    QCOMPARE(rights_of(settings_file), fs::perms::owner_read | fs::perms::owner_write);
    QVERIFY(test_support::read_file(settings_file).find("secret-token") != std::string::npos);
    QCOMPARE(entries_besides_log(dir.path()), QStringList{settings_file});
}

void SettingsFileTest::a_failed_check_leaves_the_file_as_it_was()
{
    JobFixture job;
    const std::string earlier = "{\n    \"appkey\": \"earlier\"\n}";
    test_support::write_file(settings_file, earlier);
    fs::permissions(settings_file, static_cast<fs::perms>(0644));
    job.fill_form("demo-appkey", "", "早上好。");

    job.compose_and_wait();

    QCOMPARE(job.dialogs.texts(), QStringList{"未填写token！"});
    QCOMPARE(test_support::read_file(settings_file), earlier);
    QCOMPARE(rights_of(settings_file), static_cast<fs::perms>(0644));
    QCOMPARE(entries_besides_log(job.path()), QStringList{settings_file});
}

// A folder in its place: the user is told, and nothing is sent to the service.
void SettingsFileTest::a_file_that_cannot_be_written_ends_the_job()
{
    JobFixture job;
    fs::create_directory(settings_file);
    job.fill_form("demo-appkey", "demo-token", "早上好。");

    job.compose_and_wait();

    const QStringList dialogs = job.dialogs.texts();
    QCOMPARE(dialogs.size(), 1);
    QVERIFY2(dialogs.front().startsWith("设置无法保存到voice_data.json（") &&
                 dialogs.front().endsWith("），未进行音频合成！"),
             qPrintable(dialogs.front()));
    const QStringList last = tail(job.records(), 2);
    QCOMPARE(last.front(), QString("INFO 参数填写完毕"));
    QVERIFY2(last.back().startsWith("WARNING 写入json文件信息失败："), qPrintable(last.back()));
    QVERIFY(job.service().requests().empty());
    QVERIFY(job.window.compose_voice_button->isEnabled());
    QVERIFY(fs::is_directory(settings_file));
    QCOMPARE(entries_besides_log(job.path()), QStringList{settings_file});
}

void SettingsFileTest::a_file_too_large_to_read_is_told_before_it_is_replaced_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("told");

    const QByteArray settings_start =
        R"({"appkey": "k", "token": "t", "speech_rate": 0, "volume": 50, "format": "wav", )"
        R"("voice": "艾夏", "notes": ")";
    const QByteArray settings_end = "\"}";
    const auto of_size = [&](int size) {
        return settings_start + QByteArray(size - settings_start.size() - settings_end.size(), 'x') + settings_end;
    };
    QTest::newRow("1 MB and a byte")
        << of_size((1 << 20) + 1)
        << QStringList{"设置文件voice_data.json大于1 MB，无法读取，已使用默认设置；下次音频合成时将用新的设置替换它！"};
    QTest::newRow("1 MB, read") << of_size(1 << 20) << QStringList();
    QTest::newRow("not JSON, read and left alone") << QByteArray("appkey = k") << QStringList();
}

// The window shows first, then its dialog, once; the file stays until a composition replaces it.
void SettingsFileTest::a_file_too_large_to_read_is_told_before_it_is_replaced()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, told);

    LoggedWorkDir dir;
    test_support::write_file(settings_file, content.toStdString());
    const test_support::LiveService live(dir.path() / "pki");
    DialogCloser dialogs;
    MainUi window(live.config());
    QTest::qWait(50);
    QVERIFY(dialogs.seen.empty());

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(100);
    window.hide();
    window.show();
    QTest::qWait(100);

    QCOMPARE(dialogs.texts(), told);
    if (!told.isEmpty())
        QCOMPARE(dialogs.seen.front().parent, &window);
    QCOMPARE(QByteArray::fromStdString(test_support::read_file(settings_file)), content);

    window.right_bar_widget_appkey_input->setText("demo-appkey");
    window.right_bar_widget_token_input->setText("demo-token");
    window.right_bar_widget_text_input->setPlainText("早上好。");
    dialogs.seen.clear();
    QTest::mouseClick(window.compose_voice_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window.compose_voice_button->isEnabled() && !dialogs.seen.empty(), job_timeout_ms);
    window.wait_for_job();
    QCOMPARE(dialogs.first_lines(), QStringList{"音频合成成功！"});
    QVERIFY(test_support::read_file(settings_file).starts_with("{\n    \"appkey\": \"demo-appkey\",\n"));
}

QTEST_MAIN(SettingsFileTest)
#include "settings_file_test.moc"
