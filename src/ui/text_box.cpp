#include "text_box.h"

#include <QMimeData>
#include <QTextCursor>

namespace {

// The formats a text comes in, the toolkit's own first.
const char* const text_formats[] = {"text/plain;charset=utf-8", "text/plain"};

// Inserted as the box inserts any text, up to this many characters: the box lays out what it
// inserts there and then, some tens of milliseconds for this much.
constexpr int longest_laid_out_insert = 100'000;

// The text's bytes decoded whole: the toolkit's own reading of them stops at the first NUL.
QString plain_text_of(const QMimeData* source)
{
    for (const char* format : text_formats) {
        if (!source->hasFormat(QLatin1String(format)))
            continue;
        const QByteArray bytes = source->data(QLatin1String(format));
        return QString::fromUtf8(bytes.constData(), bytes.size()).remove(QChar(0));
    }
    return QString();
}

}  // namespace

// A text to speak has no formatting to keep.
TextBox::TextBox(QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
}

bool TextBox::canInsertFromMimeData(const QMimeData* source) const
{
    for (const char* format : text_formats)
        if (source->hasFormat(QLatin1String(format)))
            return true;
    return false;
}

void TextBox::insertFromMimeData(const QMimeData* source)
{
    const QString text = plain_text_of(source);
    if (text.isEmpty())
        return;
    if (text.size() > longest_laid_out_insert)
        return insert_long_text(text);
    QTextCursor cursor = textCursor();
    cursor.insertText(text);
    setTextCursor(cursor);
}

// The box lays out a text set whole bit by bit as it is shown, an inserted one at once. So the
// whole text is set anew, and the cursor goes to the start of what came in, where the box has
// to lay out no further than that. The paste cannot be undone: the box forgets its undo steps.
void TextBox::insert_long_text(const QString& text)
{
    const QTextCursor replaced = textCursor();
    const int start = replaced.selectionStart();
    const QString whole = toPlainText();
    setPlainText(whole.left(start) + text + whole.mid(replaced.selectionEnd()));
    QTextCursor cursor = textCursor();
    cursor.setPosition(start);
    setTextCursor(cursor);
}
