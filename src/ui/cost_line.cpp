// The line under the text box that tells what the text will cost: its characters, its route and
// an estimate of its audio, in red when a commercial voice cannot take it.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QTimer>

#include <optional>
#include <string>

#include "GUI.h"
#include "form_checks.h"
#include "grid_cells.h"
#include "text_cost.h"
#include "voice_table.h"

namespace {

// Often enough to follow the typing, seldom enough that a long text costs the typing nothing.
constexpr int cost_update_interval_ms = 150;

const QString over_limit_sheet = QStringLiteral("QLabel{color:red;}");

std::optional<int> speech_rate_of(const std::string& field)
{
    if (synthesis::check_format(field, synthesis::FieldKind::speech_rate) != "success")
        return std::nullopt;
    return std::stoi(field);
}

}  // namespace

// Under the text box, beside the button that opens a file.
void MainUi::build_cost_line()
{
    text_cost_label = place(right_arg2_layout, new QLabel, {3, 1, 1, 8});
    text_cost_label->setObjectName(QStringLiteral("text_cost_lable"));
    cost_timer_ = new QTimer(this);
    cost_timer_->setSingleShot(true);
    cost_timer_->setInterval(cost_update_interval_ms);
    connect(cost_timer_, &QTimer::timeout, this, &MainUi::update_cost_line);
    connect(right_bar_widget_text_input, &QTextEdit::textChanged, this, &MainUi::schedule_cost_update);
    connect(right_bar_widget_speech_rate_input, &QLineEdit::textChanged, this, &MainUi::schedule_cost_update);
    connect(right_bar_widget_voice_input, &QComboBox::currentTextChanged, this, &MainUi::schedule_cost_update);
}

// A change while an update is pending rides on it: at most one update per interval, always with
// the text as it stands when the update runs.
void MainUi::schedule_cost_update()
{
    if (!cost_timer_->isActive())
        cost_timer_->start();
}

void MainUi::update_cost_line()
{
    const std::string voice = voice_id(right_bar_widget_voice_input->currentText().toStdString());
    const std::optional<int> rate = speech_rate_of(right_bar_widget_speech_rate_input->text().toStdString());
    const synthesis::TextCost cost =
        synthesis::cost_of(right_bar_widget_text_input->toPlainText().toStdString(), voice, rate);
    text_cost_label->setText(QString::fromStdString(synthesis::describe(cost)));
    text_cost_label->setStyleSheet(cost.over_limit() ? over_limit_sheet : QString());
}
