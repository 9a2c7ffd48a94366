// The line under the text box that tells what the text will cost: its characters, its route and
// an estimate of its audio, in red when a commercial voice cannot take it. It follows the text,
// the speech rate and the voice it is given.
#pragma once

#include <QLabel>
#include <QTimer>

class QComboBox;
class QLineEdit;
class QTextEdit;

class CostLine : public QLabel {
    Q_OBJECT
public:
    CostLine(const QTextEdit* text, const QLineEdit* speech_rate, const QComboBox* voice, QWidget* parent = nullptr);

private:
    void schedule_update();
    void update_line();

    const QTextEdit* text_;
    const QLineEdit* speech_rate_;
    const QComboBox* voice_;
    QTimer timer_;
};
