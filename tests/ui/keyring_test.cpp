// The AccessKey kept in the desktop's keyring: a Secret Service of its own runs for this test
// (with_private_keyring.sh), and the key given in one window is there in the next one. A window
// asks the keyring at its start only while this program may keep a key there.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <cstdlib>
#include <memory>

#include "GUI.h"
#include "access_key_dialog.h"
#include "access_key_store.h"
#include "ui_fixture.h"

using standin::Step;
using namespace ui_test;

namespace {

const synthesis::AccessKey demo_key{"demo-access-key-id", "demo-access-key-secret"};

}  // namespace

class KeyringTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void the_key_given_once_is_there_at_the_next_start();

private:
    void start_window(std::unique_ptr<JobFixture>& fixture);
    AccessKeyDialog* open_dialog(MainUi& window);
    bool asked_keyring_ = false;  // by the latest window at its start
};

void KeyringTest::initTestCase()
{
    if (const char* reason = std::getenv("TALVENIR_KEYRING_SKIP"))
        QSKIP(qPrintable(QStringLiteral("no Secret Service for this test: ") + QString::fromUtf8(reason)));
    // Never against the user's own keyring.
    if (!std::getenv("TALVENIR_PRIVATE_KEYRING"))
        QSKIP("run it through tests/ui/with_private_keyring.sh");
}

// A window whose keyring has answered.
void KeyringTest::start_window(std::unique_ptr<JobFixture>& fixture)
{
    fixture = std::make_unique<JobFixture>();
    auto* store = fixture->window.findChild<AccessKeyStore*>();
    QVERIFY(store);
    asked_keyring_ = store->loading();
    QTRY_VERIFY_WITH_TIMEOUT(!store->loading(), 10000);
}

AccessKeyDialog* KeyringTest::open_dialog(MainUi& window)
{
    QTest::mouseClick(window.access_key_button, Qt::LeftButton);
    return window.findChild<AccessKeyDialog*>();
}

void KeyringTest::the_key_given_once_is_there_at_the_next_start()
{
    {
        std::unique_ptr<JobFixture> first;
        start_window(first);
        QVERIFY(asked_keyring_);  // an earlier version may have kept a key there
        AccessKeyDialog* dialog = open_dialog(first->window);
        QVERIFY(dialog);
        QVERIFY2(dialog->storage_note->text().contains(QStringLiteral("系统密钥环中")),
                 qPrintable(dialog->storage_note->text()));
        dialog->id_input->setText(QString::fromStdString(demo_key.id));
        dialog->secret_input->setText(QString::fromStdString(demo_key.secret));
        QSignalSpy saved(first->window.findChild<AccessKeyStore*>(), &AccessKeyStore::saved);
        QTest::mouseClick(dialog->save_button, Qt::LeftButton);
        QVERIFY(saved.wait(10000));
        QCOMPARE(saved.first().first().toBool(), true);
        QVERIFY(first->dialogs.seen.empty());  // no "memory only" warning
    }

    std::unique_ptr<JobFixture> second;
    start_window(second);
    QVERIFY(asked_keyring_);
    QCOMPARE(second->window.right_bar_widget_token_input->placeholderText(), QStringLiteral("由AccessKey自动获取"));
    AccessKeyDialog* dialog = open_dialog(second->window);
    QVERIFY(dialog && dialog->forget_button);
    QCOMPARE(dialog->id_input->text(), QString::fromStdString(demo_key.id));
    QCOMPARE(dialog->secret_input->text(), QString());  // the Secret is never shown
    dialog->reject();

    second->fill_form(QStringLiteral("demo-appkey"), QString(), QStringLiteral("早上好"));
    second->compose_and_wait();
    QCOMPARE(second->dialogs.first_lines(), QStringList{QStringLiteral("音频合成成功！")});
    QCOMPARE(second->service().requests(Step::create_token).size(), std::size_t{1});
    const std::string settings = test_support::read_file(second->path() / "voice_data.json");
    QVERIFY(settings.find(demo_key.secret) == std::string::npos);

    // Forgotten, it is gone from the keyring too.
    dialog = open_dialog(second->window);
    QVERIFY(dialog && dialog->forget_button);
    QSignalSpy saved(second->window.findChild<AccessKeyStore*>(), &AccessKeyStore::saved);
    QTest::mouseClick(dialog->forget_button, Qt::LeftButton);
    QVERIFY(saved.wait(10000));
    second.reset();
    std::unique_ptr<JobFixture> third;
    start_window(third);
    QVERIFY(!asked_keyring_);
    QCOMPARE(third->window.right_bar_widget_token_input->placeholderText(), QStringLiteral("输入token"));

    // Not asked at the start, the keyring is still where a new key goes, and found there next time.
    AccessKeyDialog* again = open_dialog(third->window);
    QVERIFY(again);
    QVERIFY2(again->storage_note->text().contains(QStringLiteral("系统密钥环中")),
             qPrintable(again->storage_note->text()));
    again->id_input->setText(QString::fromStdString(demo_key.id));
    again->secret_input->setText(QString::fromStdString(demo_key.secret));
    QSignalSpy kept(third->window.findChild<AccessKeyStore*>(), &AccessKeyStore::saved);
    QTest::mouseClick(again->save_button, Qt::LeftButton);
    QVERIFY(kept.wait(10000));
    third.reset();
    std::unique_ptr<JobFixture> fourth;
    start_window(fourth);
    QVERIFY(asked_keyring_);
    QCOMPARE(fourth->window.right_bar_widget_token_input->placeholderText(), QStringLiteral("由AccessKey自动获取"));
}

QTEST_MAIN(KeyringTest)
#include "keyring_test.moc"
