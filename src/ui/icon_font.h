// FontAwesome 4.7, embedded in the program: the font at a given size and glyphs as icons.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

namespace fa {

// The icon font at `size` points. Letters and Chinese characters, which it lacks,
// are drawn by the toolkit's font fallback.
QFont icon_font(int size);

// The glyph named like "fa.cog", drawn in `color` at whatever size the icon is shown;
// a null icon for a name the program does not use.
QIcon icon(const QString& glyph_name, const QColor& color);

}  // namespace fa
