// A one-line label that never widens the row it stands in: a name too long for its width is
// shortened in the middle, and the whole text is then in its tooltip.
#pragma once

#include <QLabel>
#include <QString>

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // Shows `before`, `name` and `after` in one line; only `name` is ever shortened.
    void show_text(const QString& before, const QString& name, const QString& after = QString());
    QString whole_text() const { return before_ + name_ + after_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();

    QString before_;
    QString name_;
    QString after_;
};
