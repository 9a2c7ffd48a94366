#include "style_sheets.h"

namespace sheets {

QString panel_rule(const QString& object_name)
{
    return QStringLiteral("QWidget#") + object_name +
           QStringLiteral("{color:#232C51;background:white;border-top:1px solid darkGray;"
                          "border-bottom:1px solid darkGray;border-right:1px solid darkGray;"
                          "border-top-right-radius:10px;border-bottom-right-radius:10px;}");
}

QString label_rule(const QString& object_name)
{
    return QStringLiteral("QLabel#") + object_name +
           QStringLiteral("{border:none;font-size:16px;font-weight:700;"
                          "font-family: \"Helvetica Neue\", Helvetica, Arial, sans-serif;}");
}

QString blue_button(const QString& object_name, int width, int height, const QString& extra_declarations)
{
    const QString button = QStringLiteral("QPushButton#") + object_name;
    return button +
           QStringLiteral("{background:#1C86EE;border-radius:6px;min-height: %1px;min-width: %2px;"
                          "max-width: %2px;max-height: %1px;")
               .arg(height)
               .arg(width) +
           extra_declarations + QStringLiteral("}") + button + QStringLiteral(":hover{background:#436EEE;}") + button +
           QStringLiteral(":focus{border:2px solid #232C51;}");
}

}  // namespace sheets
