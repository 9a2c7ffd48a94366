// The one way every button and link of the window opens a folder or a page.
#pragma once

class QString;
class QUrl;
class QWidget;

// Asks the desktop to open `url`; when it cannot, a dialog over `parent` shows its path or
// address, to copy. `what` names it in the dialog: "文件夹", "网页".
void open_or_show(const QUrl& url, const QString& what, QWidget* parent);
