#include "cost_line.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTextEdit>

#include <optional>
#include <string>

#include "form_checks.h"
#include "text_cost.h"
#include "voice_table.h"

namespace {

// Often enough to follow the typing, seldom enough that a long text costs the typing nothing.
constexpr int update_interval_ms = 150;

const QString over_limit_sheet = QStringLiteral("QLabel{color:red;}");

std::optional<int> speech_rate_of(const std::string& field)
{
    if (synthesis::check_format(field, synthesis::FieldKind::speech_rate) != "success")
        return std::nullopt;
    return std::stoi(field);
}

}  // namespace

CostLine::CostLine(const QTextEdit* text, const QLineEdit* speech_rate, const QComboBox* voice, QWidget* parent)
    : QLabel(parent), text_(text), speech_rate_(speech_rate), voice_(voice)
{
    setObjectName(QStringLiteral("text_cost_lable"));
    timer_.setSingleShot(true);
    timer_.setInterval(update_interval_ms);
    connect(&timer_, &QTimer::timeout, this, &CostLine::update_line);
    connect(text_, &QTextEdit::textChanged, this, &CostLine::schedule_update);
    connect(speech_rate_, &QLineEdit::textChanged, this, &CostLine::schedule_update);
    connect(voice_, &QComboBox::currentTextChanged, this, &CostLine::schedule_update);
}

// A change while an update is pending rides on it: at most one update per interval, always with
// the text as it stands when the update runs.
void CostLine::schedule_update()
{
    if (!timer_.isActive())
        timer_.start();
}

void CostLine::update_line()
{
    const std::string voice = voice_id(voice_->currentText().toStdString());
    const std::optional<int> rate = speech_rate_of(speech_rate_->text().toStdString());
    const synthesis::TextCost cost = synthesis::cost_of(text_->toPlainText().toStdString(), voice, rate);
    setText(QString::fromStdString(synthesis::describe(cost)));
    setStyleSheet(cost.over_limit() ? over_limit_sheet : QString());
}
