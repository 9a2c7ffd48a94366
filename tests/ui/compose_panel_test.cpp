// The compose panel on real widgets: the field checks, the base file name, the voice table,
// and the compose job against the stand-in service, read back from its dialogs and the run log.
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "GUI.h"
#include "build_settings.h"
#include "run_log.h"
#include "service_fixture.h"
#include "ui_fixture.h"
#include "voiceComposeByUrl.h"
#include "voice_table.h"

using standin::Fault;
using standin::FaultKind;
using standin::Step;

Q_DECLARE_METATYPE(FieldKind)
Q_DECLARE_METATYPE(Step)

using namespace ui_test;

class ComposePanelTest : public QObject {
    Q_OBJECT

private slots:
    void check_format_data();
    void check_format();
    void get_now_time_data();
    void get_now_time();
    void voice_table();

    void a_failed_check_shows_only_its_dialog_data();
    void a_failed_check_shows_only_its_dialog();
    void a_successful_composition();
    void the_selected_voice_and_format_reach_the_service_data();
    void the_selected_voice_and_format_reach_the_service();
    void each_result_has_its_dialog_and_records_data();
    void each_result_has_its_dialog_and_records();
    void a_failed_synthesis_reports_its_reason();
    void a_job_outliving_the_event_loop_ends_without_its_dialog();
    void the_preview_button_opens_the_preview_page();

    void cleanup();

private:
    std::unique_ptr<JobFixture> fixture;
};

// Whatever a test typed as the token, the run log never shows it.
void ComposePanelTest::cleanup()
{
    if (!fixture)
        return;
    fixture->settle();
    const std::string token = fixture->window.right_bar_widget_token_input->text().toStdString();
    const std::string log = fixture->log();
    fixture.reset();
    if (!token.empty())
        QVERIFY2(log.find(token) == std::string::npos, "the token reached the run log");
}

void ComposePanelTest::check_format_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<FieldKind>("kind");
    QTest::addColumn<QString>("expected");

    const auto rate = FieldKind::speech_rate;
    const auto volume = FieldKind::volume;
    QTest::newRow("rate 500") << "500" << rate << "success";
    QTest::newRow("rate -500") << "-500" << rate << "success";
    QTest::newRow("rate 0") << "0" << rate << "success";
    QTest::newRow("rate 10") << "10" << rate << "success";
    QTest::newRow("rate 501") << "501" << rate << "请输入范围中整数！";
    QTest::newRow("rate -501") << "-501" << rate << "请输入范围中整数！";
    QTest::newRow("rate 25 digits") << "1234567890123456789012345" << rate << "请输入范围中整数！";
    QTest::newRow("rate -25 digits") << "-1234567890123456789012345" << rate << "请输入范围中整数！";
    QTest::newRow("rate -0") << "-0" << rate << "请输入整数！";
    QTest::newRow("rate 007") << "007" << rate << "请输入整数！";
    QTest::newRow("rate +5") << "+5" << rate << "请输入整数！";
    QTest::newRow("rate 5.0") << "5.0" << rate << "请输入整数！";
    QTest::newRow("rate blank before") << " 5" << rate << "请输入整数！";
    QTest::newRow("rate blank after") << "5 " << rate << "请输入整数！";
    QTest::newRow("rate full-width digits") << "１２" << rate << "请输入整数！";
    QTest::newRow("rate full-width minus") << "－5" << rate << "请输入整数！";
    QTest::newRow("rate lone minus") << "-" << rate << "请输入整数！";
    QTest::newRow("rate line break after") << "5\n" << rate << "请输入整数！";
    QTest::newRow("rate empty") << "" << rate << "语音速率不能为空！";
    QTest::newRow("volume 0") << "0" << volume << "success";
    QTest::newRow("volume 100") << "100" << volume << "success";
    QTest::newRow("volume -1") << "-1" << volume << "请输入范围中整数！";
    QTest::newRow("volume 101") << "101" << volume << "请输入范围中整数！";
    QTest::newRow("volume 500") << "500" << volume << "请输入范围中整数！";
    QTest::newRow("volume 0.5") << "0.5" << volume << "请输入整数！";
    QTest::newRow("volume empty") << "" << volume << "音量不能为空！";
}

void ComposePanelTest::check_format()
{
    QFETCH(QString, text);
    QFETCH(FieldKind, kind);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(MainUi::check_format(text.toStdString(), kind)), expected);
}

void ComposePanelTest::get_now_time_data()
{
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("expected");

    QTest::newRow("single digits") << QDateTime(QDate(2020, 4, 5), QTime(9, 3, 7)) << "AUDIO_202045_937__";
    QTest::newRow("double digits") << QDateTime(QDate(2020, 12, 31), QTime(23, 59, 59)) << "AUDIO_20201231_235959__";
    QTest::newRow("midnight") << QDateTime(QDate(2021, 1, 1), QTime(0, 0, 0)) << "AUDIO_202111_000__";
    QTest::newRow("11 January") << QDateTime(QDate(2020, 1, 11), QTime(8, 0, 0)) << "AUDIO_2020111_800__";
    QTest::newRow("1 November, same name") << QDateTime(QDate(2020, 11, 1), QTime(8, 0, 0)) << "AUDIO_2020111_800__";
}

void ComposePanelTest::get_now_time()
{
    QFETCH(QDateTime, moment);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(MainUi::get_now_time(moment)), expected);
}

void ComposePanelTest::voice_table()
{
    QStringList names;
    std::vector<std::string> commercial_ids;
    for (const VoiceEntry& voice : voice_json) {
        names << QString::fromUtf8(voice.name.data(), static_cast<int>(voice.name.size()));
        QCOMPARE(voice_id(voice.name), std::string(voice.id));
        if (names.last().endsWith("(商用)"))
            commercial_ids.emplace_back(voice.id);
    }
    QCOMPARE(names.removeDuplicates(), 0);
    QCOMPARE(commercial_ids, synthesis::voice_commercial);
    const QStringList last_seven = names.mid(35);
    QVERIFY(
        std::all_of(last_seven.begin(), last_seven.end(), [](const QString& name) { return name.endsWith("(商用)"); }));

    QCOMPARE(names.at(0), QString("小云"));
    QCOMPARE(names.at(6), QString("艾夏"));
    QCOMPARE(voice_id("艾夏"), std::string("Aixia"));
    QCOMPARE(voice_id("Lydia"), std::string("Lydia"));
    QCOMPARE(voice_id("艾夏 "), std::string());

    const LoggedWorkDir work_dir;
    MainUi window;
    QStringList box_items;
    for (int i = 0; i < window.right_bar_widget_voice_input->count(); ++i)
        box_items << window.right_bar_widget_voice_input->itemText(i);
    QCOMPARE(box_items, names);
    QCOMPARE(window.right_bar_widget_voice_input->currentIndex(), 0);
}

void ComposePanelTest::a_failed_check_shows_only_its_dialog_data()
{
    QTest::addColumn<QString>("appkey");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("speech_rate");
    QTest::addColumn<QString>("volume");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("dialog");

    QTest::newRow("appkey and token empty") << ""
                                            << ""
                                            << ""
                                            << ""
                                            << ""
                                            << "未填写appkey！";
    QTest::newRow("token empty") << "demo-appkey"
                                 << ""
                                 << "x"
                                 << ""
                                 << ""
                                 << "未填写token！";
    QTest::newRow("appkey with a line break") << "demo-appkey\nWARNING forged"
                                              << ""
                                              << ""
                                              << ""
                                              << ""
                                              << "appkey含有换行、制表符等控制字符，请重新填写！";
    QTest::newRow("token longer than an entry's default limit") << "demo-appkey" << QString(40000, 't') << ""
                                                                << ""
                                                                << ""
                                                                << "token超过1024个字符，请检查后重新填写！";
    QTest::newRow("speech rate empty") << "demo-appkey"
                                       << "demo-token"
                                       << ""
                                       << "x"
                                       << ""
                                       << "语音速率不能为空！！";
    QTest::newRow("speech rate not an integer") << "demo-appkey"
                                                << "demo-token"
                                                << "5.0"
                                                << ""
                                                << ""
                                                << "请输入整数！！";
    QTest::newRow("speech rate out of range") << "demo-appkey"
                                              << "demo-token"
                                              << "501"
                                              << "100"
                                              << "文"
                                              << "请输入范围中整数！！\n语速的范围是 -500 到 500！";
    QTest::newRow("speech rate of 25 digits") << "demo-appkey"
                                              << "demo-token"
                                              << "-1234567890123456789012345"
                                              << "100"
                                              << "文"
                                              << "请输入范围中整数！！\n语速的范围是 -500 到 500！";
    QTest::newRow("volume empty") << "demo-appkey"
                                  << "demo-token"
                                  << "0"
                                  << ""
                                  << ""
                                  << "音量不能为空！！";
    QTest::newRow("volume out of range") << "demo-appkey"
                                         << "demo-token"
                                         << "0"
                                         << "-1"
                                         << ""
                                         << "请输入范围中整数！！\n音量的范围是 0 到 100！";
    QTest::newRow("volume not an integer") << "demo-appkey"
                                           << "demo-token"
                                           << "0"
                                           << "+5"
                                           << "文"
                                           << "请输入整数！！";
    QTest::newRow("text empty") << "demo-appkey"
                                << "demo-token"
                                << "-100"
                                << "100"
                                << ""
                                << "未填写文本！";
}

// The first failed check ends the job with its one dialog; nothing is logged or sent.
void ComposePanelTest::a_failed_check_shows_only_its_dialog()
{
    QFETCH(QString, appkey);
    QFETCH(QString, token);
    QFETCH(QString, speech_rate);
    QFETCH(QString, volume);
    QFETCH(QString, text);
    QFETCH(QString, dialog);

    fixture = std::make_unique<JobFixture>();
    QVERIFY(fixture->log_open());
    fixture->fill_form(appkey, token, text);
    fixture->window.right_bar_widget_speech_rate_input->setText(speech_rate);
    fixture->window.right_bar_widget_volume_input->setText(volume);
    QCOMPARE(fixture->window.right_bar_widget_token_input->text(), token);  // nothing cut silently

    fixture->compose_and_wait();

    QCOMPARE(fixture->dialogs.texts(), QStringList{dialog});
    QCOMPARE(QString::fromStdString(fixture->log()), QString());
    QVERIFY(fixture->service().requests().empty());
    QVERIFY(fixture->window.compose_voice_button->isEnabled());
}

// The initial form values with an appkey, a token and a text: the button is off while the
// job runs, and the run log holds the nine parameter records and the result.
void ComposePanelTest::a_successful_composition()
{
    fixture = std::make_unique<JobFixture>();
    QVERIFY(fixture->log_open());
    // Holds the synthesis back, so that the job is surely still running when the button is read.
    fixture->service().add_fault(Step::synthesis_check, {FaultKind::delay, 0, std::chrono::milliseconds(2000)});
    fixture->fill_form("demo-appkey", "demo-token", "今天天气很好。");

    QTest::mouseClick(fixture->window.compose_voice_button, Qt::LeftButton);
    QVERIFY(!fixture->window.compose_voice_button->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!fixture->service().requests(Step::synthesis_check).empty(), job_timeout_ms);
    QVERIFY(!fixture->window.compose_voice_button->isEnabled());
    QVERIFY(fixture->dialogs.seen.empty());

    QTRY_VERIFY_WITH_TIMEOUT(fixture->window.compose_voice_button->isEnabled() && !fixture->dialogs.seen.empty(),
                             job_timeout_ms);
    fixture->settle();

    QCOMPARE(fixture->dialogs.seen.size(), std::size_t{1});
    const SeenDialog& dialog = fixture->dialogs.seen.front();
    const QStringList dialog_lines = dialog.text.split(QLatin1Char('\n'));
    QCOMPARE(dialog_lines.size(), 2);
    QCOMPARE(dialog_lines.at(0), QString("音频合成成功！"));
    QCOMPARE(dialog.title, QString("Warning"));
    QCOMPARE(dialog.icon, QMessageBox::Warning);
    QCOMPARE(dialog.parent, static_cast<QWidget*>(&fixture->window));

    const std::vector<Record> records = fixture->records();
    QVERIFY(records.size() >= 11);
    QStringList first_nine;
    for (std::size_t i = 0; i < 9; ++i) {
        QCOMPARE(records[i].level, QString("INFO"));
        first_nine << records[i].message;
    }
    const QString file_name = first_nine.at(4).mid(QString("file_name = ").size());
    QVERIFY2(QRegularExpression("^AUDIO_\\d{5,8}_\\d{3,6}__$").match(file_name).hasMatch(), qPrintable(file_name));
    QCOMPARE(first_nine, (QStringList{"appkey = demo-appkey", "token = ******", "speech_rate = -100", "volume = 100",
                                      "file_name = " + file_name, "text = 今天天气很好。", "format = mp3",
                                      "voice = 小云__Xiaoyun", "参数填写完毕"}));
    QCOMPARE(tail(records, 2), (QStringList{"INFO success", "INFO 音频合成成功"}));
    QVERIFY(std::filesystem::is_regular_file(fixture->path() / "audioFiles" / (file_name.toStdString() + "0.mp3")));
    // The dialog's second line tells where the file went, the folder in full.
    const QString folder = QString::fromStdString((std::filesystem::absolute(fixture->path()) / "audioFiles").string());
    QCOMPARE(dialog_lines.at(1), "文件：" + file_name + "0.mp3（" + folder + "）！");
}

void ComposePanelTest::the_selected_voice_and_format_reach_the_service_data()
{
    QTest::addColumn<QString>("voice");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("voice_id");

    QTest::newRow("seventh voice") << "艾夏"
                                   << "wav"
                                   << "Aixia";
    QTest::newRow("the one Latin name") << "Lydia"
                                        << "pcm"
                                        << "Lydia";
}

void ComposePanelTest::the_selected_voice_and_format_reach_the_service()
{
    QFETCH(QString, voice);
    QFETCH(QString, format);
    QFETCH(QString, voice_id);

    fixture = std::make_unique<JobFixture>();
    fixture->fill_form("demo-appkey", "demo-token", "早上好。");
    fixture->window.right_bar_widget_voice_input->setCurrentText(voice);
    fixture->window.right_bar_widget_format_input->setCurrentText(format);
    QCOMPARE(fixture->window.right_bar_widget_voice_input->currentText(), voice);

    fixture->compose_and_wait();

    QCOMPARE(fixture->dialogs.first_lines(), QStringList{"音频合成成功！"});
    const auto requests = fixture->service().requests(Step::synthesis_check);
    QCOMPARE(requests.size(), std::size_t{1});
    const QString query = QString::fromStdString(requests.front().raw_query);
    QVERIFY2(query.contains("&voice=" + voice_id + "&"), qPrintable(query));
    QVERIFY2(query.contains("&format=" + format + "&"), qPrintable(query));
    const QStringList logged = messages(fixture->records());
    QVERIFY(logged.contains("voice = " + voice + "__" + voice_id));
    QVERIFY(logged.contains("format = " + format));
}

void ComposePanelTest::each_result_has_its_dialog_and_records_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("voice");
    QTest::addColumn<Step>("fault_step");
    QTest::addColumn<int>("fault_status");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QStringList>("last_records");

    QTest::newRow("network fail") << "demo-token"
                                  << "小云" << Step::probe << 503
                                  << "未连接网络，请连接后重试！\n127.0.0.1 返回状态码 503！"
                                  << QStringList{"INFO network fail", "WARNING 网络未连接：127.0.0.1 返回状态码 503"};
    QTest::newRow("token expired") << "stale-token"
                                   << "小云" << Step::other << 0 << "token过期,请重新到阿里云粘贴token后充重试！"
                                   << QStringList{"INFO token expired", "WARNING token过期"};
    QTest::newRow("request refused") << "demo-token"
                                     << "小云" << Step::token_probe << 400
                                     << "服务拒绝了请求：40000000 Gateway:CLIENT_ERROR:Request refused!！"
                                     << QStringList{
                                            "INFO request refused",
                                            "WARNING 服务拒绝了请求：40000000 Gateway:CLIENT_ERROR:Request refused!"};
    QTest::newRow("not commercial") << "demo-token"
                                    << "艾婷(商用)" << Step::long_submit << 403
                                    << "未开通长文本语音合成商用，请开通后后使用！（非免费）！"
                                    << QStringList{"INFO not commercial", "WARNING 未开通商用"};
}

void ComposePanelTest::each_result_has_its_dialog_and_records()
{
    QFETCH(QString, token);
    QFETCH(QString, voice);
    QFETCH(Step, fault_step);
    QFETCH(int, fault_status);
    QFETCH(QString, dialog);
    QFETCH(QStringList, last_records);

    fixture = std::make_unique<JobFixture>();
    if (fault_status != 0)
        fixture->service().add_fault(fault_step, {FaultKind::status, fault_status});
    fixture->fill_form("demo-appkey", token, "早上好。");
    fixture->window.right_bar_widget_voice_input->setCurrentText(voice);

    fixture->compose_and_wait();

    QCOMPARE(fixture->dialogs.texts(), QStringList{dialog});
    QCOMPARE(tail(fixture->records(), 2), last_records);
    QVERIFY(fixture->window.compose_voice_button->isEnabled());
}

void ComposePanelTest::a_failed_synthesis_reports_its_reason()
{
    fixture = std::make_unique<JobFixture>();
    fixture->service().add_fault(Step::synthesis_check, {FaultKind::status, 500, {}, -1});
    fixture->fill_form("demo-appkey", "demo-token", "早上好。");

    fixture->compose_and_wait();

    const QStringList dialogs = fixture->dialogs.texts();
    QCOMPARE(dialogs.size(), 1);
    const QString& text = dialogs.front();
    QVERIFY2(text.startsWith("音频合成失败：") && text.size() > QString("音频合成失败：！").size(), qPrintable(text));
    QVERIFY2(text.endsWith("！"), qPrintable(text));
    QCOMPARE(tail(fixture->records(), 2), (QStringList{"INFO synthesis fail", "WARNING " + text.chopped(1)}));
    QVERIFY(fixture->window.compose_voice_button->isEnabled());
}

// Start-up waits for a running job once the event loop has returned: the job still writes
// its records, and its dialog goes with the window instead of showing.
void ComposePanelTest::a_job_outliving_the_event_loop_ends_without_its_dialog()
{
    DialogCloser late_dialogs;  // outlives the window
    auto job = std::make_unique<JobFixture>();
    job->service().add_fault(Step::synthesis_check, {FaultKind::delay, 0, std::chrono::milliseconds(500)});
    job->fill_form("demo-appkey", "demo-token", "早上好。");

    job->window.compose_voice_button->click();  // no event is handled from here on
    job->window.wait_for_job();

    QCOMPARE(tail(job->records(), 2), (QStringList{"INFO success", "INFO 音频合成成功"}));
    QVERIFY(job->log().find("demo-token") == std::string::npos);
    job.reset();
    QCoreApplication::processEvents();
    QVERIFY(late_dialogs.seen.empty());
}

void ComposePanelTest::the_preview_button_opens_the_preview_page()
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    const LoggedWorkDir work_dir;
    MainUi window;

    QTest::mouseClick(window.test_voice_button, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("https");

    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(QString::fromUtf8(build_settings::preview_url))});
}

QTEST_MAIN(ComposePanelTest)
#include "compose_panel_test.moc"
