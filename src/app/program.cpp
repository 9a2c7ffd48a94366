#include "program.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QStringList>
#include <QTranslator>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "GUI.h"
#include "command_line.h"
#include "compose_command.h"
#include "environment.h"
#include "run_log.h"
#include "shown_text.h"
#include "work_folder.h"

namespace {

QStringList arguments_of(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << argument_text(argv[i]);
    return arguments;
}

bool set(const char* name)
{
    return environment_value(name).has_value();
}

// The toolkit aborts without a display; a platform that needs none (offscreen, vnc) is one.
bool display_available()
{
    const std::string platform = environment_value("QT_QPA_PLATFORM").value_or("");
    if (platform.empty() || platform.starts_with("xcb"))
        return set("DISPLAY") || set("WAYLAND_DISPLAY");
    if (platform.starts_with("wayland"))
        return set("WAYLAND_DISPLAY");
    return true;
}

// Qt's own words in Chinese, as the program's are: the command line's usage and the parser's
// messages, the buttons of message boxes, the file dialog. In force while it lives, once the
// application object is made; where the translations are not installed Qt's words stay English.
class QtTranslations {
public:
    QtTranslations()
    {
        // The catalogue of all of Qt's modules, which loads each module's own file.
        if (translator_.load(QStringLiteral("qt_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(&translator_);
    }

private:
    QTranslator translator_;
};

void tell_no_display()
{
    std::cerr << "Talvenir: 没有图形显示（DISPLAY 与 WAYLAND_DISPLAY 都未设置），无法打开窗口。\n"
                 "不用窗口也能合成，例如：\n"
                 "  talvenir compose --text \"你好，世界。\"\n"
                 "  talvenir compose 第01章.txt 第02章.txt\n"
                 "详见 talvenir --help\n";
}

// Started from a desktop menu there is no terminal to read the message, so a dialog shows it too.
void tell_log_failure(int argc, char* argv[], const std::string& failure)
{
    const std::string message = std::string("无法打开运行日志 ") + run_log::file_name + "：" + failure;
    std::cerr << "Talvenir: " << message << '\n';
    QApplication application(argc, argv);
    const QtTranslations translations;
    QMessageBox::warning(nullptr, QStringLiteral("Warning"), QString::fromStdString(message) + QStringLiteral("！"));
}

// The window paints with the raster engine only, yet the xcb platform loads the OpenGL drivers
// (Mesa, and LLVM with it) for every window unless told not to: a third of the start-up and tens
// of megabytes. The platform reads the setting when it makes the first window; the setting is
// taken away again after that, so that a program started from here (the file manager showing
// the audio folder) gets the user's own environment. A value the user set is left as it is.
class WithoutOpenGlDrivers {
public:
    WithoutOpenGlDrivers() : set_here_(!qEnvironmentVariableIsSet(variable))
    {
        if (set_here_)
            qputenv(variable, "none");
    }
    ~WithoutOpenGlDrivers()
    {
        if (set_here_)
            qunsetenv(variable);
    }
    WithoutOpenGlDrivers(const WithoutOpenGlDrivers&) = delete;
    WithoutOpenGlDrivers& operator=(const WithoutOpenGlDrivers&) = delete;

private:
    static constexpr const char* variable = "QT_XCB_GL_INTEGRATION";
    bool set_here_;
};

int run_window(int argc, char* argv[], const synthesis::ClientConfig& config)
{
    // The log comes first: every later step, the window's included, writes to it.
    if (const std::optional<std::string> failure = run_log::open()) {
        tell_log_failure(argc, argv, *failure);
        return 1;
    }
    run_log::start_banner();
    remove_what_a_killed_run_left(config.audio_folder);

    std::optional<WithoutOpenGlDrivers> without_opengl_drivers(std::in_place);
    QApplication application(argc, argv);
    const QtTranslations translations;
    MainUi window(config);
    window.show();
    without_opengl_drivers.reset();
    const int code = application.exec();

    run_log::end_banner();
    // A composition still running finishes its files and records; no dialog is shown any more.
    window.wait_for_job();
    return code;
}

// In the working folder the invocation asks for: where the program was started when it moved; the
// exit status when it cannot go there.
tl::expected<std::optional<std::filesystem::path>, int> enter(const Invocation& invocation)
{
    auto entered = enter_work_folder(invocation);
    if (!entered) {
        std::cerr << "Talvenir: " << shown_lines(entered.error()) << '\n';
        return tl::unexpected(exit_status::bad_arguments);
    }
    return *entered;
}

int run_compose(Invocation& invocation, const synthesis::ClientConfig& config)
{
    const auto start_folder = enter(invocation);
    if (!start_folder)
        return start_folder.error();
    invocation.compose.start_folder = *start_folder;
    return run_compose_command(invocation.compose, config);
}

// The commands need no display: a core application only, no platform plugin. The parser words
// its messages as it reads, so the arguments are read once more with Qt's words in Chinese.
int run_command(int argc, char* argv[], const QStringList& arguments, const synthesis::ClientConfig& config)
{
    QCoreApplication application(argc, argv);
    const QtTranslations translations;
    CommandLine command_line;
    Invocation invocation = command_line.read(arguments);
    switch (invocation.mode) {
    case Invocation::Mode::help:
        std::cout << command_line.help_text().toStdString();
        return 0;
    case Invocation::Mode::version:
        std::cout << CommandLine::version_text().toStdString() << '\n';
        return 0;
    case Invocation::Mode::refused:
        std::cerr << shown_lines(invocation.refusal) << "\n详见 talvenir --help\n";
        return exit_status::bad_arguments;
    default:
        return run_compose(invocation, config);
    }
}

}  // namespace

int run_talvenir(int argc, char* argv[], const synthesis::ClientConfig& config)
{
    QCoreApplication::setApplicationName(QStringLiteral("talvenir"));
    const QStringList arguments = arguments_of(argc, argv);
    const Invocation invocation = CommandLine().read(arguments);
    if (invocation.mode != Invocation::Mode::window)
        return run_command(argc, argv, arguments, config);
    if (!display_available()) {
        tell_no_display();
        return 1;
    }
    if (const auto start_folder = enter(invocation); !start_folder)
        return start_folder.error();
    return run_window(argc, argv, config);
}
