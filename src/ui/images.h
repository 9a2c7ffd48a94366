// The window's four images, compiled into the program so that it looks the same from any folder.
#pragma once

#include <QString>

namespace images {

// Where the image `name` (such as "exit.png") is read from: "./assets/<name>" when the working
// folder has that file, so that a user's own images win, otherwise the compiled-in copy.
QString path(const QString& name);

}  // namespace images
