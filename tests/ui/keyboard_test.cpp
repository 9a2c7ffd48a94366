// The window by keyboard, on real widgets: Tab goes through the form in reading order and out of
// the text box, Ctrl+Enter composes from anywhere in the form, Esc closes a dialog, and the field
// with the focus is marked.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>

#include "GUI.h"
#include "ui_fixture.h"

using namespace ui_test;
using standin::Step;

namespace {

using WidgetOf = std::function<QWidget*(const MainUi&)>;

bool show_and_activate(MainUi& window)
{
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// Presses Esc in every dialog that comes up and notes whether that closed it; one that stays
// open is closed all the same, so that the test goes on to fail instead of hanging.
class EscapePresser : public QObject {
public:
    EscapePresser()
    {
        connect(&timer_, &QTimer::timeout, this, &EscapePresser::press);
        timer_.start(20);
    }
    int closed = 0;
    int stayed_open = 0;

private:
    void press()
    {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (dialog == pressed_) {
            ++stayed_open;
            dialog->reject();
            return;
        }
        pressed_ = dialog;
        QTest::keyClick(dialog, Qt::Key_Escape);
        if (QApplication::activeModalWidget() != dialog || !dialog->isVisible())
            ++closed;
    }
    QTimer timer_;
    QPointer<QDialog> pressed_;
};

}  // namespace

Q_DECLARE_METATYPE(WidgetOf)

class KeyboardTest : public QObject {
    Q_OBJECT

private slots:
    void tab_goes_through_the_form_in_reading_order();
    void a_batch_list_is_reached_under_the_text_box();
    void ctrl_enter_composes_from_anywhere_in_the_form_data();
    void ctrl_enter_composes_from_anywhere_in_the_form();
    void escape_closes_a_dialog_data();
    void escape_closes_a_dialog();
    void the_focused_field_is_marked_data();
    void the_focused_field_is_marked();
};

void KeyboardTest::tab_goes_through_the_form_in_reading_order()
{
    const LoggedWorkDir dir;
    MainUi window;
    window.right_bar_widget_text_input->setPlainText("早上好。");
    QVERIFY(show_and_activate(window));
    QCOMPARE(QApplication::focusWidget(), window.right_bar_widget_appkey_input);

    const QList<QWidget*> reading_order{
        window.right_bar_widget_token_input,
        window.access_key_button,
        window.right_bar_widget_text_input,
        window.open_text_button,
        window.right_bar_widget_speech_rate_input,
        window.right_bar_widget_format_input,
        window.right_bar_widget_volume_input,
        window.right_bar_widget_voice_input,
        window.test_voice_button,
        window.compose_voice_button,
        window.compose_subtitles_check,
    };
    QList<QWidget*> reached;
    for (int i = 0; i < reading_order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget();
    }
    QCOMPARE(reached, reading_order);
    QCOMPARE(window.right_bar_widget_text_input->toPlainText(), QString("早上好。"));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), window.compose_voice_button);
}

// The list stands under the text box, so Tab reaches it after the box's button.
void KeyboardTest::a_batch_list_is_reached_under_the_text_box()
{
    const LoggedWorkDir dir;
    MainUi window;
    window.batch_panel->list_files({"第01章.txt", "第02章.txt"});
    window.batch_panel->show_rows(2);
    QVERIFY(show_and_activate(window));
    window.open_text_button->setFocus();

    QTest::keyClick(window.open_text_button, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window.batch_panel->list());
    QTest::keyClick(window.batch_panel->list(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window.right_bar_widget_speech_rate_input);
}

void KeyboardTest::ctrl_enter_composes_from_anywhere_in_the_form_data()
{
    QTest::addColumn<WidgetOf>("focused");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");

    const Qt::KeyboardModifiers control = Qt::ControlModifier;
    const Qt::KeyboardModifiers keypad = Qt::ControlModifier | Qt::KeypadModifier;
    QTest::newRow("appkey, Return") << WidgetOf([](const MainUi& w) { return w.right_bar_widget_appkey_input; })
                                    << int(Qt::Key_Return) << control;
    QTest::newRow("text box, Return") << WidgetOf([](const MainUi& w) { return w.right_bar_widget_text_input; })
                                      << int(Qt::Key_Return) << control;
    QTest::newRow("voice box, keypad Enter")
        << WidgetOf([](const MainUi& w) { return w.right_bar_widget_voice_input; }) << int(Qt::Key_Enter) << keypad;
    QTest::newRow("preview button, Return")
        << WidgetOf([](const MainUi& w) { return w.test_voice_button; }) << int(Qt::Key_Return) << control;
}

void KeyboardTest::ctrl_enter_composes_from_anywhere_in_the_form()
{
    QFETCH(WidgetOf, focused);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);

    JobFixture fixture;
    fixture.fill_form("demo-appkey", "demo-token", "早上好。");
    QVERIFY(show_and_activate(fixture.window));
    QWidget* field = focused(fixture.window);
    field->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), field);

    QTest::keyClick(field, Qt::Key(key), modifiers);
    fixture.wait_for_end();

    QCOMPARE(fixture.dialogs.first_lines(), QStringList{"音频合成成功！"});
    QCOMPARE(fixture.service().requests(Step::synthesis_check).size(), std::size_t{1});
    QCOMPARE(fixture.window.right_bar_widget_text_input->toPlainText(), QString("早上好。"));
}

void KeyboardTest::escape_closes_a_dialog_data()
{
    QTest::addColumn<WidgetOf>("opener");

    QTest::newRow("message box") << WidgetOf([](const MainUi& w) { return w.compose_voice_button; });
    QTest::newRow("AccessKey dialog") << WidgetOf([](const MainUi& w) { return w.access_key_button; });
}

// The compose button with an empty form brings up the message box "未填写appkey！".
void KeyboardTest::escape_closes_a_dialog()
{
    QFETCH(WidgetOf, opener);

    const LoggedWorkDir dir;
    MainUi window;
    window.right_bar_widget_appkey_input->clear();
    QVERIFY(show_and_activate(window));
    const EscapePresser escape;

    QTest::mouseClick(opener(window), Qt::LeftButton);

    QTRY_VERIFY(escape.closed + escape.stayed_open > 0);
    QTest::qWait(100);  // a dialog that stayed open shows in the next round
    QCOMPARE(escape.stayed_open, 0);
    QCOMPARE(escape.closed, 1);
    window.wait_for_job();
}

void KeyboardTest::the_focused_field_is_marked_data()
{
    QTest::addColumn<WidgetOf>("field");

    QTest::newRow("appkey") << WidgetOf([](const MainUi& w) { return w.right_bar_widget_appkey_input; });
    QTest::newRow("text box") << WidgetOf([](const MainUi& w) { return w.right_bar_widget_text_input; });
    QTest::newRow("format box") << WidgetOf([](const MainUi& w) { return w.right_bar_widget_format_input; });
    QTest::newRow("compose button") << WidgetOf([](const MainUi& w) { return w.compose_voice_button; });
    QTest::newRow("navigation button") << WidgetOf([](const MainUi& w) { return w.left_button_3; });
}

// The field looks different with the focus, and takes no more room.
void KeyboardTest::the_focused_field_is_marked()
{
    QFETCH(WidgetOf, field);

    const LoggedWorkDir dir;
    MainUi window;
    QVERIFY(show_and_activate(window));
    QWidget* widget = field(window);
    window.left_button_1->setFocus();  // a field away from the one under test
    QTRY_VERIFY(!widget->hasFocus());
    const QRect place = widget->geometry();
    const QImage without = widget->grab().toImage();

    widget->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(widget->hasFocus());

    QVERIFY(widget->grab().toImage() != without);
    QCOMPARE(widget->geometry(), place);
}

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
