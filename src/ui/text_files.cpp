// Texts from files: "打开文本" beside the text box, and files dropped on the box. One file is
// loaded into the box; several are composed one after another as a batch.
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <utility>

#include "GUI.h"
#include "grid_cells.h"
#include "icon_font.h"
#include "natural_order.h"
#include "run_log.h"
#include "style_sheets.h"
#include "text_file.h"

namespace {

// The dropped things when every one is a local file or folder; nothing otherwise, so that a
// dropped text or web address still goes into the box as the box itself handles it.
QStringList local_files(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        paths << url.toLocalFile();
    }
    return paths;
}

// Takes the files dropped on the text box for `take`, refusing them while `accepting` says no.
class FileDropFilter : public QObject {
public:
    FileDropFilter(QObject* parent, std::function<bool()> accepting, std::function<void(const QStringList&)> take)
        : QObject(parent), accepting_(std::move(accepting)), take_(std::move(take))
    {}

    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
            return false;
        auto* drop = static_cast<QDropEvent*>(event);  // a drag's enter and move events are drop events too
        const QStringList paths = local_files(drop->mimeData());
        if (paths.isEmpty())
            return false;
        if (!accepting_()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // Dialogs may follow; they come after the drop has ended, not inside it.
        if (type == QEvent::Drop)
            QTimer::singleShot(0, parent(), [take = take_, paths] { take(paths); });
        return true;
    }

private:
    std::function<bool()> accepting_;
    std::function<void(const QStringList&)> take_;
};

// In the order a reader expects chapters: 第2章 before 第10章, 第二章 before 第十章.
QStringList in_name_order(QStringList paths)
{
    std::stable_sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
        return synthesis::natural_less(QFileInfo(a).fileName().toStdString(), QFileInfo(b).fileName().toStdString());
    });
    return paths;
}

std::string local_path(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

}  // namespace

// "打开文本" under the label of the text box, the cost line beside it under the box, and the
// batch panel below the form.
void MainUi::build_text_file_widgets()
{
    open_text_button = place(right_arg2_layout, new QPushButton(QStringLiteral("打开文本")), {3, 0, 1, 1});
    open_text_button->setFont(fa::icon_font(14));
    connect(open_text_button, &QPushButton::clicked, this, &MainUi::open_text_files);
    right_bar_widget_text_input->viewport()->installEventFilter(new FileDropFilter(
        this, [this] { return open_text_button->isEnabled(); },
        [this](const QStringList& paths) { load_text_files(paths); }));
    text_cost_label = place(
        right_arg2_layout,
        new CostLine(right_bar_widget_text_input, right_bar_widget_speech_rate_input, right_bar_widget_voice_input),
        {3, 1, 1, 8});
    batch_panel = place(right_layout, new BatchPanel, {7, 0, 1, 9});  // below the result row
}

QString MainUi::text_file_style_rules() const
{
    return sheets::blue_button(open_text_button->objectName(), 80, 25);
}

void MainUi::open_text_files()
{
    load_text_files(QFileDialog::getOpenFileNames(this, QStringLiteral("打开文本"), QString(),
                                                  QStringLiteral("文本文件 (*.txt);;所有文件 (*)")));
}

// While a composition runs the button is off, and dropped files are refused the same way.
void MainUi::load_text_files(const QStringList& paths)
{
    if (paths.isEmpty() || !open_text_button->isEnabled())
        return;
    if (paths.size() == 1)
        return load_text_file(paths.front());
    start_batch(in_name_order(paths));
}

void MainUi::load_text_file(const QString& path)
{
    const textfile::TextFile file = textfile::read_text_file(local_path(path));
    if (!file.text) {
        run_log::warning("无法打开文本：" + file.refusal);
        return warning_box_kong(QString::fromStdString(file.refusal));
    }
    if (!right_bar_widget_text_input->document()->isEmpty()) {
        QMessageBox question(QMessageBox::Question, QStringLiteral("Warning"),
                             QStringLiteral("文本框中已有文本，要换成“%1”的内容吗？").arg(QFileInfo(path).fileName()),
                             QMessageBox::NoButton, this);
        QPushButton* replace = question.addButton(QStringLiteral("替换"), QMessageBox::AcceptRole);
        question.setDefaultButton(question.addButton(QStringLiteral("保留原文本"), QMessageBox::RejectRole));
        question.exec();
        if (question.clickedButton() != replace)
            return;
    }
    right_bar_widget_text_input->setPlainText(QString::fromStdString(*file.text));
    run_log::info("打开文本：" + local_path(path));
}
