// The compose form's text box. What is pasted or dropped goes in as plain text and whole: a NUL
// in it is dropped rather than taken for the text's end. A long text goes in without being laid
// out at once, so that a paste of megabytes costs no more than loading a file.
#pragma once

#include <QTextEdit>

class TextBox : public QTextEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void insert_long_text(const QString& text);
};
