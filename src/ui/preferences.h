// The program's own preferences, in the desktop's standard place.
#pragma once

#include <QSettings>

inline QSettings preferences()
{
    return QSettings(QStringLiteral("Talvenir"), QStringLiteral("Talvenir"));
}
