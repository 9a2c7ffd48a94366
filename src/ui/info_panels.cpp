// The five information panels: usage, download, feedback, about and problems.
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <system_error>

#include "GUI.h"
#include "build_settings.h"
#include "desktop_open.h"
#include "grid_cells.h"
#include "icon_font.h"
#include "run_log.h"
#include "style_sheets.h"

namespace {

constexpr Cell content_cell{0, 0, 12, 10};
constexpr char project_site[] = "https://talvenir.example.org/";

// A host on a name reserved for examples (RFC 2606, RFC 6761), or none at all, serves no page.
bool is_placeholder(const QUrl& address)
{
    const QString host = address.host().toLower();
    for (const QString& reserved :
         {QStringLiteral("example.com"), QStringLiteral("example.net"), QStringLiteral("example.org"),
          QStringLiteral("example"), QStringLiteral("invalid"), QStringLiteral("test"), QStringLiteral("localhost")})
        if (host == reserved || host.endsWith(QLatin1Char('.') + reserved))
            return true;
    return host.isEmpty();
}

// An address that leads to no page is shown as text, so that nothing offers to open it.
QString link(const QString& address)
{
    if (is_placeholder(QUrl(address)))
        return address.toHtmlEscaped();
    return QStringLiteral("<a href=\"%1\" style=\"color:blue\">%1</a>").arg(address);
}

QString lines(const QStringList& text_lines, bool break_after_last)
{
    return text_lines.join(QStringLiteral("<br>")) + (break_after_last ? QStringLiteral("<br>") : QString());
}

QString usage_text()
{
    return lines(
        {
            QStringLiteral("1、打开网址：") + link(QString::fromUtf8(build_settings::guide_url)),
            QStringLiteral("2、按照文章中提示注册登录阿里云，获得智能语音交互的appkey和token(会过期)"),
            QStringLiteral("3、在语音合成中，输入相应的参数，即可进行语音合成，进行配音"),
            QStringLiteral("4、输入文本中目前支持中文进行配音，且必须有句号等标点符号，"),
            QStringLiteral("      本程序利用句号“。”才进行分割，所以请按规范输入文本"),
            QStringLiteral("5、音色选择可以在点击配音试听，到阿里云官网选择你需要的配音音色"),
            QStringLiteral("6、语音合成的速度：300字符以内（10秒），800字符（25秒左右）,请耐心等待"),
            QStringLiteral("7、免费音色当前语音合成并发数为2（免费版最大并发数），普通使用者足够"),
            QStringLiteral("8、合成音频在当前目录audioFiles中,文件名称为\"日期.mp3\""),
            QStringLiteral("9、根据字符长度讲每段字符数限制在300内进行合成，若有800字，则可能生成3个音频文件"),
            QStringLiteral("9、目录下会生成日志文件：“日志.log”"),
            QStringLiteral("10、目录下生成音频合成信息文件：“voice_data.json”，记录上次合成信息"),
            QStringLiteral("11、商用音色（已备注）请查看更新文章，请开通后使用，未开通则不能使用，"),
            QStringLiteral("文学类音色为长文本语音合成特有音色，且为商用，使用须向阿里云缴费！"),
            QStringLiteral("12、当前版本还可以："),
            QStringLiteral("• 打开文本：读入一个文本文件；一次选择多个文件（或拖到输入框中）则依次批量合成"),
            QStringLiteral("• 生成字幕：勾选后在音频旁生成同名的.srt字幕文件"),
            QStringLiteral("• AccessKey：点击token旁的钥匙按钮填写后，每次合成前自动获取token"),
            QStringLiteral("• 继续合成：长文本中途取消或失败后只补上缺少的段，下次启动时也可继续"),
            QStringLiteral("• 命令行：在终端中运行 talvenir compose 第01章.txt，详见 talvenir --help"),
        },
        false);
}

QString feedback_text()
{
    return lines(
        {
            QStringLiteral("1、欢迎告诉我们使用中遇到的问题和改进的建议，每一条反馈都会认真阅读"),
            QStringLiteral("2、问题与建议请提交到：") +
                link(QString::fromUtf8(project_site) + QStringLiteral("feedback")),
            QStringLiteral("3、反馈时请说明操作步骤，并附上当前目录下“日志.log”中的相关记录（日志中不含token）"),
            QStringLiteral("4、语音合成服务本身的问题，请查阅阿里云的文档：") +
                link(QStringLiteral("https://help.aliyun.com/zh/isi/")),
        },
        true);
}

QString about_text()
{
    return lines(
        {
            QStringLiteral("1、Talvenir是一个把中文文本合成为语音音频文件的桌面程序，"),
            QStringLiteral("      它调用阿里云智能语音交互的语音合成接口"),
            QStringLiteral("2、项目主页（版本更新与使用说明）：") + link(QString::fromUtf8(project_site)),
            QStringLiteral("3、程序只在当前目录保存上次的设置（voice_data.json）、运行日志和音频文件，"),
            QStringLiteral("      appkey和token只发送给阿里云的语音合成服务"),
            QStringLiteral("4、语音合成的额度与费用以阿里云的规定为准，"),
            QStringLiteral("      可在智能语音交互控制台查看：") +
                link(QStringLiteral("https://nls-portal.console.aliyun.com/")),
            QStringLiteral("5、Talvenir由社区志愿者维护，与阿里云没有隶属关系，"),
            QStringLiteral("      “阿里云”及相关名称归其所有者所有"),
        },
        false);
}

QString problems_text()
{
    return lines(
        {
            QStringLiteral("1、提示token过期：token的有效期有限，请到智能语音交互控制台重新获取后粘贴："),
            QStringLiteral("      ") + link(QStringLiteral("https://nls-portal.console.aliyun.com/")),
            QStringLiteral("2、提示未开通商用：商用音色须先在阿里云开通长文本语音合成（付费）才能使用"),
            QStringLiteral("3、其他问题请先查看常见问题解答：") +
                link(QString::fromUtf8(project_site) + QStringLiteral("faq")),
        },
        true);
}

// Selectable, copyable text whose links open in the desktop's browser.
QLabel* info_label(const QString& text, const QString& object_name)
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::RichText);
    label->setText(text);
    label->setObjectName(object_name);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    return label;
}

}  // namespace

void MainUi::add_info_panel(QWidget*& panel, QGridLayout*& layout, const QString& name)
{
    panel = new QWidget;
    panel->setObjectName(name);
    layout = new QGridLayout;
    panel->setLayout(layout);
    // Hidden before it joins the grid, so that it never shows up next to the compose panel.
    panel->hide();
    place(main_layout, panel, right_panel_cell);
}

void MainUi::build_info_panels()
{
    add_info_panel(right_widget_shuoming, right_layout_shuoming, QStringLiteral("right_widget_shuoming"));
    shuoming_text =
        place(right_layout_shuoming, info_label(usage_text(), QStringLiteral("shuoming_text_lable")), content_cell);

    add_info_panel(right_widget_xiazai, right_layout_xiazai, QStringLiteral("right_widget_xiazai"));
    xiazai_button = new QPushButton(QStringLiteral("打开下载文件夹"));
    xiazai_button->setFont(fa::icon_font(16));
    connect(xiazai_button, &QPushButton::clicked, this, &MainUi::open_xaizai_file);
    place(right_layout_xiazai, xiazai_button, content_cell);

    add_info_panel(right_widget_fankui, right_layout_fankui, QStringLiteral("right_widget_fankui"));
    fankui_text =
        place(right_layout_fankui, info_label(feedback_text(), QStringLiteral("fankui_text_lable")), content_cell);

    add_info_panel(right_widget_guanyu, right_layout_guanyu, QStringLiteral("right_widget_guanyu"));
    guanyu_text =
        place(right_layout_guanyu, info_label(about_text(), QStringLiteral("guanyu_text_lable")), content_cell);

    add_info_panel(right_widget_wenti, right_layout_wenti, QStringLiteral("right_widget_wenti"));
    wenti_text =
        place(right_layout_wenti, info_label(problems_text(), QStringLiteral("wenti_text_lable")), content_cell);
    // A followed link opens here rather than in the label, so that a failure can be shown.
    for (QLabel* text : {shuoming_text, fankui_text, guanyu_text, wenti_text})
        connect(text, &QLabel::linkActivated, this,
                [this](const QString& address) { open_or_show(QUrl(address), QStringLiteral("网页"), this); });
}

QString MainUi::info_panel_style_rules() const
{
    const std::pair<const QWidget*, const QLabel*> panels[] = {
        {right_widget_shuoming, shuoming_text},
        {right_widget_fankui, fankui_text},
        {right_widget_guanyu, guanyu_text},
        {right_widget_wenti, wenti_text},
    };
    QString rules;
    for (const auto& [panel, label] : panels)
        rules += sheets::panel_rule(panel->objectName()) + sheets::label_rule(label->objectName());
    return rules + sheets::panel_rule(right_widget_xiazai->objectName()) +
           sheets::blue_button(xiazai_button->objectName(), 400, 50);
}

// An entry of that name that is not a folder is left alone and handed to the desktop all the same.
void MainUi::open_xaizai_file()
{
    const std::filesystem::path& folder = config_.audio_folder;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
        std::filesystem::create_directories(folder, error);
        if (error) {
            const std::string reason = "无法创建音频文件夹" + folder.string() + "：" + error.message();
            run_log::warning(reason);
            warning_box_kong(QString::fromStdString(reason));
            return;
        }
    }
    const QString absolute = QDir::current().absoluteFilePath(QFile::decodeName(folder.c_str()));
    open_or_show(QUrl::fromLocalFile(absolute), QStringLiteral("下载文件夹"), this);
}
