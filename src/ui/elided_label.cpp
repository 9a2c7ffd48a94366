#include "elided_label.h"

#include <QEvent>
#include <QFontMetrics>

#include <algorithm>

// Its width is what the row leaves it, never what its text would want.
ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::show_text(const QString& before, const QString& name, const QString& after)
{
    before_ = before;
    name_ = name;
    after_ = after;
    fit();
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

// A style sheet's font arrives after the text may have been set.
void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fit();
}

// The middle goes, so that both the start of a name and its extension stay.
void ElidedLabel::fit()
{
    ensurePolished();
    const QFontMetrics metrics = fontMetrics();
    const int room = std::max(0, contentsRect().width() - metrics.horizontalAdvance(before_ + after_));
    const QString shown = metrics.elidedText(name_, Qt::ElideMiddle, room);
    setText(before_ + shown + after_);
    setToolTip(shown == name_ ? QString() : whole_text());
}
