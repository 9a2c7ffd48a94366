#include "desktop_open.h"

#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QUrl>

void open_or_show(const QUrl& url, const QString& what, QWidget* parent)
{
    if (QDesktopServices::openUrl(url))
        return;
    const bool local = url.isLocalFile();
    const QString where = local ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("无法打开%1，请复制下面的%2后自行打开！\n%3")
                        .arg(what, local ? QStringLiteral("路径") : QStringLiteral("地址"), where),
                    QMessageBox::Ok, parent);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);  // so that the path can be copied
    box.exec();
}
