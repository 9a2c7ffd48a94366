// The style-sheet rules that several panels share. The window sets all its rules at once, so
// every rule selects its widget by object name.
#pragma once

#include <QString>

namespace sheets {

// White panel with dark grey borders on the top, bottom and right, right corners rounded.
QString panel_rule(const QString& object_name);
// Bold 16 px label text without a border.
QString label_rule(const QString& object_name);
// A blue push button fixed at width × height that turns darker under the mouse and is framed
// in the panel's text colour while it has the keyboard focus;
// `extra_declarations` (each ending in ";") follow the size declarations.
QString blue_button(const QString& object_name, int width, int height, const QString& extra_declarations = QString());

}  // namespace sheets
