#include "images.h"

#include <QFileInfo>

#include <mutex>

// Named here so that the linker keeps the images of this static library (see icon_font.cpp).
static void register_images_resource()
{
    Q_INIT_RESOURCE(images);
}

namespace images {

QString path(const QString& name)
{
    QString own = QStringLiteral("./assets/") + name;
    if (QFileInfo(own).isFile())
        return own;
    static std::once_flag registered;
    std::call_once(registered, register_images_resource);
    return QStringLiteral(":/assets/") + name;
}

}  // namespace images
