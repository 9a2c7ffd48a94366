// The window by keyboard: Tab goes from field to field in the form's reading order, and
// Ctrl+Enter composes from anywhere in the form.
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextEdit>
#include <QTreeWidget>

#include <iterator>

#include "GUI.h"

void MainUi::set_up_keyboard()
{
    right_bar_widget_text_input->setTabChangesFocus(true);  // a tab is no character of a text to speak
    // The header buttons do nothing; the window buttons have the desktop's own keys.
    for (QPushButton* button : {left_label_1, left_label_2, left_mini, left_visit, left_close})
        button->setFocusPolicy(Qt::NoFocus);

    QWidget* const reading_order[] = {
        right_bar_widget_appkey_input,
        right_bar_widget_token_input,
        access_key_button,
        right_bar_widget_text_input,
        open_text_button,
        batch_panel->list(),  // under the text box while a batch is shown
        right_bar_widget_speech_rate_input,
        right_bar_widget_format_input,
        right_bar_widget_volume_input,
        right_bar_widget_voice_input,
        test_voice_button,
        compose_voice_button,
        compose_subtitles_check,
        cancel_compose_button,
    };
    for (std::size_t i = 1; i < std::size(reading_order); ++i)
        QWidget::setTabOrder(reading_order[i - 1], reading_order[i]);
    right_bar_widget_appkey_input->setFocus();

    // Return and the keypad's Enter; a click does nothing while a composition runs.
    for (const int enter : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | enter), right_widget);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, compose_voice_button, &QPushButton::click);
    }
}
