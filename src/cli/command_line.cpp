#include "command_line.h"

#include <QCoreApplication>

#include "build_settings.h"
#include "compose_types.h"
#include "lengths.h"

namespace {

const char description[] = "Talvenir：把中文文本合成为语音音频文件。\n"
                           "不带命令时打开窗口；compose 命令不用窗口，在终端或脚本中合成。\n"
                           "\n"
                           "环境变量（设为空值的等于未设置）：\n"
                           "  TALVENIR_APPKEY   appkey（--appkey 优先，否则取工作文件夹中的 voice_data.json）\n"
                           "  TALVENIR_TOKEN    token（--token 优先，否则取 voice_data.json）\n"
                           "  TALVENIR_ACCESS_KEY_ID, TALVENIR_ACCESS_KEY_SECRET\n"
                           "                    阿里云账号的 AccessKey：两者都给出时，每次运行在参数和文件都检查过后\n"
                           "                    用它获取 token，代替上面的 token\n"
                           "\n"
                           "退出状态：\n"
                           "  0    每次合成都成功\n"
                           "  1    无法启动（运行日志无法打开、没有图形显示）\n"
                           "  2    参数有误\n"
                           "  3    未连接网络\n"
                           "  4    token过期，或无法用 AccessKey 获取 token\n"
                           "  5    未开通长文本语音合成商用\n"
                           "  6    音频合成失败\n"
                           "  130  被 Ctrl+C、SIGTERM、SIGHUP 或 SIGQUIT 取消";

QCommandLineOption valued(const QStringList& names, const char* text, const char* value)
{
    return QCommandLineOption(names, QString::fromUtf8(text), QString::fromUtf8(value));
}

Invocation refused(const std::string& why)
{
    Invocation invocation;
    invocation.mode = Invocation::Mode::refused;
    invocation.refusal = why;
    return invocation;
}

QCommandLineOption flag(const QStringList& names, const char* text)
{
    return QCommandLineOption(names, QString::fromUtf8(text));
}

// The lone surrogates U+DC80 to U+DCFF stand for the bytes 0x80 to 0xFF.
constexpr char16_t escaped_bytes = 0xDC00;

// One of those, and not the second half of a character beyond U+FFFF.
bool stands_for_a_byte(const QString& text, int at)
{
    const char16_t unit = text[at].unicode();
    return unit >= escaped_bytes + 0x80 && unit <= escaped_bytes + 0xFF && (at == 0 || !text[at - 1].isHighSurrogate());
}

}  // namespace

QString argument_text(std::string_view bytes)
{
    QString text;
    synthesis::for_each_stretch(
        bytes,
        [&text](std::string_view valid) { text += QString::fromUtf8(valid.data(), static_cast<int>(valid.size())); },
        [&text](unsigned char byte) { text += QChar(static_cast<char16_t>(escaped_bytes + byte)); });
    return text;
}

std::string argument_bytes(const QString& text)
{
    std::string bytes;
    int from = 0;
    for (int at = 0; at < text.size(); ++at) {
        if (!stands_for_a_byte(text, at))
            continue;
        bytes += text.mid(from, at - from).toStdString();
        bytes += static_cast<char>(text[at].unicode() - escaped_bytes);
        from = at + 1;
    }
    return bytes + text.mid(from).toStdString();
}

CommandLine::CommandLine()
    : help_(flag({"h", "help"}, "显示本帮助")), version_(flag({"v", "version"}, "显示版本")),
      workdir_(
          valued({"workdir"},
                 "在 DIR 中工作：音频文件夹、运行日志和设置文件都在那里；命令行中的文件仍从命令启动时所在的文件夹算起",
                 "DIR")),
      user_folder_(flag({"user-folder"}, "在个人文件夹 ~/.local/share/talvenir 中工作（首次使用时创建）")),
      text_(valued({"text"}, "compose：合成 TEXT，代替文件", "TEXT")),
      voice_(valued({"voice"}, "compose：音色，显示名（如 小云）或服务的音色 id（如 Xiaoyun）", "VOICE")),
      format_(valued({"format"}, "compose：音频格式 mp3、wav 或 pcm", "FORMAT")),
      rate_(valued({"rate"}, "compose：语音速率，-500 到 500", "N")),
      volume_(valued({"volume"}, "compose：音量，0 到 100", "N")),
      output_(QStringList{QStringLiteral("output")},
              QStringLiteral("compose：音频文件夹（默认为工作文件夹中的 %1；相对路径从命令启动时所在的文件夹算起）")
                  .arg(QString::fromUtf8(synthesis::default_audio_folder)),
              QStringLiteral("DIR")),
      name_(valued({"name"}, "compose：音频文件的基本名，只用于一个文本（控制字符换成“_”，过长的截短）", "BASE")),
      appkey_(valued({"appkey"}, "compose：appkey", "APPKEY")),
      token_(valued({"token"}, "compose：token（本机其他用户能看到命令行参数，请改用 TALVENIR_TOKEN）", "TOKEN")),
      quiet_(flag({"quiet"}, "compose：只输出错误")), json_(flag({"json"}, "compose：每次合成在标准输出打印一行 JSON")),
      subtitles_(flag({"subtitles"}, "compose：在音频旁另写同名的 .srt 字幕文件")),
      resume_(flag({"resume"}, "compose：继续未完成的合成：音频文件夹中的每一个，或给出的记录文件（.<基本名>.job）；"
                               "只补上缺少的段，音色、格式、语速和音量取自记录")),
      keep_order_(flag({"keep-order"},
                       "compose：按给出的顺序合成文件（默认按自然顺序：第2章在第10章之前，第二章在第十章之前）"))
{
    parser_.setApplicationDescription(QString::fromUtf8(description));
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const QCommandLineOption* option :
         {&help_, &version_, &workdir_, &user_folder_, &text_, &voice_, &format_, &rate_, &volume_, &output_, &name_,
          &appkey_, &token_, &quiet_, &json_, &subtitles_, &resume_, &keep_order_})
        parser_.addOption(*option);
    parser_.addPositionalArgument(
        QStringLiteral("compose FILE..."),
        QStringLiteral("不打开窗口，按自然顺序合成文本文件（UTF-8、UTF-16 或 GB18030；- 读标准输入；"
                       "相对路径从命令启动时所在的文件夹算起）"),
        QStringLiteral("[compose [FILE...]]"));
}

Invocation CommandLine::read(const QStringList& arguments)
{
    const bool parsed = parser_.parse(arguments);
    Invocation invocation;
    invocation.workdir = value_of(workdir_);
    invocation.user_folder = parser_.isSet(user_folder_);
    const QStringList words = parser_.positionalArguments();
    const bool compose = !words.isEmpty() && words.first() == QLatin1String("compose");
    if (parser_.isSet(help_))
        invocation.mode = Invocation::Mode::help;
    else if (parser_.isSet(version_))
        invocation.mode = Invocation::Mode::version;
    else if (compose && !parsed)
        invocation = refused("参数有误：" + parser_.errorText().toStdString());
    else if (!compose && any_compose_option())
        invocation = refused("--text、--voice 等选项只用于 compose 命令");
    else if (invocation.workdir && invocation.user_folder)
        invocation = refused("--workdir 与 --user-folder 只能选一个");
    else if (compose)
        invocation.mode = Invocation::Mode::compose;
    if (invocation.mode == Invocation::Mode::compose) {
        invocation.compose = compose_request();
        for (const QString& file : words.mid(1))
            invocation.compose.files.push_back(argument_bytes(file));
    }
    return invocation;
}

QString CommandLine::help_text() const
{
    return parser_.helpText();
}

QString CommandLine::version_text()
{
    return QCoreApplication::applicationName() + QLatin1Char(' ') + QString::fromUtf8(build_settings::version);
}

std::optional<std::string> CommandLine::value_of(const QCommandLineOption& option) const
{
    if (!parser_.isSet(option))
        return std::nullopt;
    return argument_bytes(parser_.value(option));
}

ComposeRequest CommandLine::compose_request() const
{
    ComposeRequest request;
    request.text = value_of(text_);
    request.voice = value_of(voice_);
    request.format = value_of(format_);
    request.rate = value_of(rate_);
    request.volume = value_of(volume_);
    request.output = value_of(output_);
    request.name = value_of(name_);
    request.appkey = value_of(appkey_);
    request.token = value_of(token_);
    request.quiet = parser_.isSet(quiet_);
    request.json = parser_.isSet(json_);
    request.subtitles = parser_.isSet(subtitles_);
    request.resume = parser_.isSet(resume_);
    request.keep_order = parser_.isSet(keep_order_);
    return request;
}

bool CommandLine::any_compose_option() const
{
    for (const QCommandLineOption* option : {&text_, &voice_, &format_, &rate_, &volume_, &output_, &name_, &appkey_,
                                             &token_, &quiet_, &json_, &subtitles_, &resume_, &keep_order_})
        if (parser_.isSet(*option))
            return true;
    return false;
}
