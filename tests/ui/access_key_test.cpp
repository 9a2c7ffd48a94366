// The AccessKey of the compose form on real widgets, without a keyring (the tests run with the
// session bus switched off): its dialog, the compositions that take their token from it, and
// the secret, which reaches no record, no output and no dialog.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include "GUI.h"
#include "access_key_dialog.h"
#include "access_key_store.h"
#include "service_fixture.h"
#include "stdout_capture.h"
#include "ui_fixture.h"

using standin::Step;
using namespace ui_test;

namespace {

const synthesis::AccessKey demo_key{"demo-access-key-id", "demo-access-key-secret"};
}  // namespace

class AccessKeyTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void without_an_access_key_nothing_changes();
    void the_dialog_says_the_key_stays_in_memory();
    void a_new_id_needs_its_own_secret();
    void a_composition_with_only_an_access_key();
    void a_refused_signature_is_told();
    void forgetting_the_key_brings_back_the_token_field();
    void an_expired_token_at_the_probe_data();
    void an_expired_token_at_the_probe();

private:
    AccessKeyDialog* open_dialog();
    void give_access_key(const synthesis::AccessKey& key);
    std::unique_ptr<JobFixture> fixture;
};

void AccessKeyTest::init()
{
    fixture = std::make_unique<JobFixture>();
    // The keyring's answer (here: there is none) comes before the tests touch the dialog.
    auto* store = fixture->window.findChild<AccessKeyStore*>();
    QVERIFY(store);
    QTRY_VERIFY(!store->loading());
}

void AccessKeyTest::cleanup()
{
    fixture.reset();
}

AccessKeyDialog* AccessKeyTest::open_dialog()
{
    QTest::mouseClick(fixture->window.access_key_button, Qt::LeftButton);
    auto* dialog = fixture->window.findChild<AccessKeyDialog*>();
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

void AccessKeyTest::give_access_key(const synthesis::AccessKey& key)
{
    AccessKeyDialog* dialog = open_dialog();
    QVERIFY(dialog);
    dialog->id_input->setText(QString::fromStdString(key.id));
    dialog->secret_input->setText(QString::fromStdString(key.secret));
    QTest::mouseClick(dialog->save_button, Qt::LeftButton);
    QTRY_VERIFY(!fixture->window.findChild<AccessKeyDialog*>());
}

void AccessKeyTest::without_an_access_key_nothing_changes()
{
    QCOMPARE(fixture->window.right_bar_widget_token_input->placeholderText(), QStringLiteral("输入token"));
    fixture->fill_form(QStringLiteral("demo-appkey"), QString(), QStringLiteral("早上好"));
    fixture->compose_and_wait();
    QCOMPARE(fixture->dialogs.texts(), QStringList{QStringLiteral("未填写token！")});
    QVERIFY(fixture->service().requests().empty());
}

void AccessKeyTest::the_dialog_says_the_key_stays_in_memory()
{
    AccessKeyDialog* dialog = open_dialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("用 AccessKey 自动获取 token"));
    QVERIFY2(dialog->storage_note->text().contains(QStringLiteral("只保存在内存中")),
             qPrintable(dialog->storage_note->text()));
    QCOMPARE(dialog->secret_input->echoMode(), QLineEdit::Password);
    QVERIFY(!dialog->forget_button);
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_VERIFY(!fixture->window.findChild<AccessKeyDialog*>());
}

void AccessKeyTest::a_new_id_needs_its_own_secret()
{
    give_access_key(demo_key);
    AccessKeyDialog* dialog = open_dialog();
    QVERIFY(dialog);
    // The held Secret is never shown, yet kept when only the ID stands.
    QCOMPARE(dialog->id_input->text(), QString::fromStdString(demo_key.id));
    QCOMPARE(dialog->secret_input->text(), QString());
    QVERIFY(dialog->save_button->isEnabled());
    QVERIFY(dialog->access_key() == demo_key);
    dialog->id_input->setText(QStringLiteral("another-id"));
    QVERIFY(!dialog->save_button->isEnabled());
    dialog->secret_input->setText(QStringLiteral("another-secret"));
    QVERIFY(dialog->save_button->isEnabled());
    dialog->reject();
}

void AccessKeyTest::a_composition_with_only_an_access_key()
{
    give_access_key(demo_key);
    QCOMPARE(fixture->window.right_bar_widget_token_input->placeholderText(), QStringLiteral("由AccessKey自动获取"));
    fixture->fill_form(QStringLiteral("demo-appkey"), QString(), QStringLiteral("早上好"));
    test_support::StdoutCapture out(fixture->path() / "stdout.txt");
    fixture->compose_and_wait();
    fixture->fill_form(QStringLiteral("demo-appkey"), fixture->window.right_bar_widget_token_input->text(),
                       QStringLiteral("晚上好"));
    fixture->dialogs.seen.clear();
    fixture->compose_and_wait();
    const std::string printed = out.text();

    QCOMPARE(fixture->dialogs.first_lines(), QStringList{QStringLiteral("音频合成成功！")});
    const auto created = fixture->service().requests(Step::create_token);
    QCOMPARE(created.size(), std::size_t{1});  // the second composition keeps the token it holds
    const QString token = fixture->window.right_bar_widget_token_input->text();
    QCOMPARE(token.size(), 32);
    const auto checks = fixture->service().requests(Step::synthesis_check);
    QCOMPARE(checks.size(), std::size_t{2});
    for (const auto& check : checks)
        QVERIFY(check.raw_query.find("&token=" + token.toStdString() + "&") != std::string::npos);

    const std::string log = fixture->log();
    QVERIFY(messages(fixture->records()).contains(QStringLiteral("token 由 AccessKey 获取")));
    const std::string settings = test_support::read_file(fixture->path() / "voice_data.json");
    QVERIFY(settings.find("\"token\": \"" + token.toStdString() + "\"") != std::string::npos);
    for (const std::string& secret : {demo_key.secret, token.toStdString()})
        QVERIFY2(log.find(secret) == std::string::npos, "a secret reached the run log");
    for (const std::string& where : {printed, settings})
        QVERIFY2(where.find(demo_key.secret) == std::string::npos, where.c_str());
    QVERIFY(settings.find(demo_key.id) == std::string::npos);
}

void AccessKeyTest::a_refused_signature_is_told()
{
    const synthesis::AccessKey wrong{demo_key.id, "not-the-secret"};
    give_access_key(wrong);
    fixture->fill_form(QStringLiteral("demo-appkey"), QStringLiteral("demo-token"), QStringLiteral("早上好"));
    fixture->compose_and_wait();

    const QStringList shown = fixture->dialogs.texts();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].startsWith(
                 QStringLiteral("用 AccessKey 获取 token 失败：服务返回状态码 400（SignatureDoesNotMatch：")),
             qPrintable(shown[0]));
    QVERIFY(!shown[0].contains(QString::fromStdString(wrong.secret)));
    QCOMPARE(tail(fixture->records(), 1), QStringList{QStringLiteral("WARNING ") + shown[0].chopped(1)});
    QVERIFY(fixture->log().find(wrong.secret) == std::string::npos);
    QVERIFY(fixture->service().requests(Step::synthesis_check).empty());
    QVERIFY(!std::filesystem::exists(fixture->path() / "voice_data.json"));
}

void AccessKeyTest::forgetting_the_key_brings_back_the_token_field()
{
    give_access_key(demo_key);
    AccessKeyDialog* dialog = open_dialog();
    QVERIFY(dialog && dialog->forget_button);
    QTest::mouseClick(dialog->forget_button, Qt::LeftButton);
    QTRY_VERIFY(!fixture->window.findChild<AccessKeyDialog*>());
    QCOMPARE(fixture->window.right_bar_widget_token_input->placeholderText(), QStringLiteral("输入token"));

    fixture->fill_form(QStringLiteral("demo-appkey"), QString(), QStringLiteral("早上好"));
    fixture->compose_and_wait();
    QCOMPARE(fixture->dialogs.texts(), QStringList{QStringLiteral("未填写token！")});
    QVERIFY(fixture->service().requests(Step::create_token).empty());
}

void AccessKeyTest::an_expired_token_at_the_probe_data()
{
    QTest::addColumn<bool>("access_key");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("create_tokens");
    QTest::newRow("with an AccessKey, renewed") << true << QStringLiteral("音频合成成功！") << 2;
    QTest::newRow("pasted, as ever") << false << QStringLiteral("token过期,请重新到阿里云粘贴token后充重试！") << 0;
}

void AccessKeyTest::an_expired_token_at_the_probe()
{
    QFETCH(bool, access_key);
    QFETCH(QString, shown);
    QFETCH(int, create_tokens);
    if (access_key)
        give_access_key(demo_key);
    fixture->fill_form(QStringLiteral("demo-appkey"), access_key ? QString() : QStringLiteral("demo-token"),
                       QStringLiteral("早上好"));
    fixture->service().add_fault(Step::token_probe, {standin::FaultKind::token_expired, 400});
    test_support::StdoutCapture out(fixture->path() / "stdout.txt");
    fixture->compose_and_wait();
    const std::string printed = out.text();

    QCOMPARE(fixture->dialogs.first_lines(), QStringList{shown});
    QCOMPARE(fixture->service().requests(Step::create_token).size(), std::size_t(create_tokens));
    QCOMPARE(fixture->service().requests(Step::token_probe).size(), std::size_t(access_key ? 2 : 1));
    std::vector<std::string> secrets = {demo_key.secret};
    for (const auto& probe : fixture->service().requests(Step::token_probe)) {
        const std::size_t at = probe.raw_query.find("token=") + 6;
        secrets.push_back(probe.raw_query.substr(at, probe.raw_query.find('&', at) - at));
    }
    const std::string dialogs = fixture->dialogs.texts().join('\n').toStdString();
    for (const std::string& secret : secrets)
        for (const std::string& where : {fixture->log(), printed, dialogs})
            QVERIFY2(where.find(secret) == std::string::npos, "a secret was shown");
}

QTEST_MAIN(AccessKeyTest)
#include "access_key_test.moc"
