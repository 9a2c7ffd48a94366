// The compose form: its widgets in their nested grids, and its style sheets.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTextEdit>

#include <limits>

#include "GUI.h"
#include "grid_cells.h"
#include "icon_font.h"
#include "preferences.h"
#include "style_sheets.h"
#include "text_box.h"
#include "voice_table.h"

namespace {

// A row or group of the form: a widget with a grid of its own.
QWidget* add_group(QGridLayout* parent, QGridLayout*& layout, Cell cell)
{
    auto* group = new QWidget;
    layout = new QGridLayout(group);
    return place(parent, group, cell);
}

QLabel* icon_label(const QString& text, int size)
{
    auto* label = new QLabel(text);
    label->setFont(fa::icon_font(size));
    return label;
}

QLineEdit* line_edit(const QString& text, const QString& placeholder)
{
    auto* edit = new QLineEdit(text);
    edit->setPlaceholderText(placeholder);
    return edit;
}

QComboBox* choice_box(const QStringList& items)
{
    auto* box = new QComboBox;
    box->setEditable(false);
    box->addItems(items);
    box->setCurrentIndex(0);
    return box;
}

QPushButton* icon_button(const QString& text)
{
    auto* button = new QPushButton(text);
    button->setFont(fa::icon_font(16));
    return button;
}

QStringList voice_names()
{
    QStringList names;
    for (const VoiceEntry& voice : voice_json)
        names << QString::fromUtf8(voice.name.data(), static_cast<int>(voice.name.size()));
    return names;
}

// The focused entry's frame is blue and thicker; the padding gives back the width it takes, so
// that nothing moves.
QString box_sheet(const QString& selector, int width)
{
    return selector +
           QStringLiteral("{border:1px solid gray;width:%1px;border-radius:10px;padding:2px 4px;}").arg(width) +
           selector + QStringLiteral(":focus{border:2px solid #1C86EE;padding:1px 3px;}");
}

// A busy bar shows no text of its own; this one still shows its format, such as the waiting
// time of a long-text task.
class BusyTextBar : public QProgressBar {
public:
    QString text() const override { return minimum() == 0 && maximum() == 0 ? format() : QProgressBar::text(); }
};

// Framed like the entries and, frame and padding included, as tall as the buttons; filled with
// the buttons' blue mixed half with white, so that the panel's dark text stays readable on it.
// The padding keeps the busy bar's moving block inside the frame.
const QString progress_bar_rules = QStringLiteral(
    "QProgressBar#compose_progress_bar{border:1px solid gray;border-radius:10px;padding:1px;background:white;"
    "color:#232C51;text-align:center;min-height: 21px;max-height: 21px;}"
    "QProgressBar#compose_progress_bar::chunk{background:#8DC2F6;border-radius:9px;}");

// In the preferences: voice_data.json keeps exactly its six members, since other readers of that
// file expect no more.
const QString subtitles_key = QStringLiteral("compose/subtitles");

}  // namespace

void MainUi::create_compose_panel()
{
    right_widget = new QWidget;
    right_widget->setObjectName(QStringLiteral("right_widget"));
    right_layout = new QGridLayout(right_widget);
}

void MainUi::build_compose_form()
{
    right_arg_label = place(right_layout, new QLabel(QStringLiteral("参数设置")), {0, 0, 1, 9});
    right_arg_label->setObjectName(QStringLiteral("right_lable"));

    right_arg1_widget = add_group(right_layout, right_arg1_layout, {1, 0, 1, 6});
    right_arg11_widget = add_group(right_arg1_layout, right_arg11_layout, {1, 0, 1, 4});
    appkey_icon = place(right_arg11_layout, icon_label(QStringLiteral("appkey"), 16), {1, 0, 1, 1});
    right_bar_widget_appkey_input =
        place(right_arg11_layout, line_edit(QString(), QStringLiteral("输入appkey")), {1, 1, 1, 3});
    right_arg12_widget = add_group(right_arg1_layout, right_arg12_layout, {1, 4, 1, 4});
    token_icon = place(right_arg12_layout, icon_label(QStringLiteral("token"), 16), {1, 4, 1, 1});
    right_bar_widget_token_input =
        place(right_arg12_layout, line_edit(QString(), QStringLiteral("输入token")), {1, 5, 1, 3});
    right_bar_widget_token_input->setEchoMode(QLineEdit::Password);
    access_key_button = place(right_arg12_layout, new AccessKeyControl(right_bar_widget_token_input), {1, 8, 1, 1});
    connect(access_key_button, &AccessKeyControl::warning, this, &MainUi::warning_box_kong);
    // A pasted value longer than the entry allows would be cut without a word; the form's check
    // refuses an over-long one instead.
    for (QLineEdit* credential : {right_bar_widget_appkey_input, right_bar_widget_token_input})
        credential->setMaxLength(std::numeric_limits<int>::max());

    right_arg2_widget = add_group(right_layout, right_arg2_layout, {2, 0, 1, 9});
    text_icon = place(right_arg2_layout, icon_label(QStringLiteral("输入文本"), 14), {2, 0, 1, 1});
    right_bar_widget_text_input = place<QTextEdit>(right_arg2_layout, new TextBox, {2, 1, 1, 8});
    right_bar_widget_text_input->setPlaceholderText(QStringLiteral("输入格式请看“使用说明”"));

    right_arg3_widget = add_group(right_layout, right_arg3_layout, {3, 0, 1, 9});
    right_arg31_widget = add_group(right_arg3_layout, right_arg31_layout, {3, 0, 1, 3});
    speech_rate_icon = place(right_arg31_layout, icon_label(QStringLiteral("语音速率"), 16), {3, 0, 1, 1});
    right_bar_widget_speech_rate_input =
        place(right_arg31_layout, line_edit(QStringLiteral("-100"), QStringLiteral("-500-500(-100中)")), {3, 1, 1, 2});
    right_arg32_widget = add_group(right_arg3_layout, right_arg32_layout, {3, 3, 1, 3});
    format_icon = place(right_arg32_layout, icon_label(QStringLiteral("音频格式"), 16), {3, 3, 1, 1});
    right_bar_widget_format_input =
        place(right_arg32_layout, choice_box({QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("pcm")}),
              {3, 4, 1, 2});
    right_arg33_widget = add_group(right_arg3_layout, right_arg33_layout, {3, 6, 1, 3});
    volume_icon = place(right_arg33_layout, icon_label(QStringLiteral("    音量"), 16), {3, 6, 1, 1});
    right_bar_widget_volume_input =
        place(right_arg33_layout, line_edit(QStringLiteral("100"), QStringLiteral("0-100(建议100)")), {3, 7, 1, 3});

    right_arg4_widget = add_group(right_layout, right_arg4_layout, {4, 0, 1, 9});
    right_arg41_widget = add_group(right_arg4_layout, right_arg41_layout, {4, 0, 1, 3});
    voice_icon = place(right_arg41_layout, icon_label(QStringLiteral("音色"), 16), {4, 0, 1, 1});
    right_bar_widget_voice_input = place(right_arg41_layout, choice_box(voice_names()), {4, 1, 1, 2});
    right_arg42_widget = add_group(right_arg4_layout, right_arg42_layout, {4, 3, 1, 9});
    test_voice_button = place(right_arg42_layout, icon_button(QStringLiteral("配音试听")), {4, 3, 1, 2});
    compose_voice_button = place(right_arg42_layout, icon_button(QStringLiteral("音频合成")), {4, 5, 1, 2});

    compose_subtitles_check = place(right_arg42_layout, new QCheckBox(QStringLiteral("生成字幕")), {4, 7, 1, 2});
    compose_subtitles_check->setFont(fa::icon_font(16));
    compose_subtitles_check->setChecked(preferences().value(subtitles_key, false).toBool());
    connect(compose_subtitles_check, &QCheckBox::toggled, this,
            [](bool checked) { preferences().setValue(subtitles_key, checked); });

    connect(test_voice_button, &QPushButton::clicked, this, &MainUi::open_test_voice_url);
    connect(compose_voice_button, &QPushButton::clicked, this, &MainUi::start_compose);
    build_progress_row();
    build_result_row();
    build_text_file_widgets();
}

// Below the form; its two widgets stay hidden until a composition runs, in room kept for them, so
// that the form does not move when they show.
void MainUi::build_progress_row()
{
    right_arg5_widget = add_group(right_layout, right_arg5_layout, {5, 0, 1, 9});
    compose_progress_bar = place<QProgressBar>(right_arg5_layout, new BusyTextBar, {5, 0, 1, 7});
    cancel_compose_button = place(right_arg5_layout, icon_button(QStringLiteral("取消")), {5, 7, 1, 2});
    keep_room_when_hidden(compose_progress_bar);
    keep_room_when_hidden(cancel_compose_button);
    show_progress_row(false);
    connect(cancel_compose_button, &QPushButton::clicked, this, &MainUi::cancel_compose);
}

// Below the progress row.
void MainUi::build_result_row()
{
    result_row = place(right_layout, new ResultRow(config_.audio_folder), {6, 0, 1, 9});
    connect(result_row, &ResultRow::resume_requested, this, &MainUi::start_resume);
    connect(result_row, &ResultRow::warning, this, &MainUi::warning_box_kong);
}

QString MainUi::compose_style_rules() const
{
    QString rules =
        sheets::panel_rule(QStringLiteral("right_widget")) + sheets::label_rule(QStringLiteral("right_lable"));
    for (const QLineEdit* edit : {right_bar_widget_appkey_input, right_bar_widget_token_input,
                                  right_bar_widget_speech_rate_input, right_bar_widget_volume_input})
        rules += box_sheet(QStringLiteral("QLineEdit#") + edit->objectName(), 75);
    rules += box_sheet(QStringLiteral("QTextEdit#") + right_bar_widget_text_input->objectName(), 300);
    for (const QComboBox* box : {right_bar_widget_format_input, right_bar_widget_voice_input})
        rules += box_sheet(QStringLiteral("QComboBox#") + box->objectName(), 75);

    rules += sheets::blue_button(test_voice_button->objectName(), 100, 25) +
             sheets::blue_button(compose_voice_button->objectName(), 100, 25, QStringLiteral("font-weight:bold;")) +
             access_key_button->style_rules() + sheets::blue_button(cancel_compose_button->objectName(), 100, 25);
    return rules + progress_bar_rules + text_file_style_rules() + result_row->style_rules();
}

FormValues MainUi::take_form_values() const
{
    return {
        right_bar_widget_appkey_input->text().toStdString(),
        right_bar_widget_token_input->text().toStdString(),
        right_bar_widget_speech_rate_input->text().toStdString(),
        right_bar_widget_volume_input->text().toStdString(),
        right_bar_widget_text_input->toPlainText().toStdString(),
        right_bar_widget_format_input->currentText().toStdString(),
        right_bar_widget_voice_input->currentText().toStdString(),
        compose_subtitles_check->isChecked(),
    };
}
