// The program's arguments: the window in a working folder, or one of the commands that need no
// display. Read with QCommandLineParser; nothing here touches the file system.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What `talvenir compose` was asked for, every value as given.
struct ComposeRequest {
    std::optional<std::string> text;  // --text
    std::vector<std::string> files;   // "-" stands for standard input
    std::optional<std::string> voice, format, rate, volume, output, name, appkey, token;
    bool quiet = false;
    bool json = false;
    bool subtitles = false;   // --subtitles
    bool resume = false;      // --resume: `files` are job files, or none for every one of the audio folder
    bool keep_order = false;  // --keep-order: the files as given, not in their natural order
    // Where the command was started when it works in another folder (--workdir, --user-folder):
    // the files and --output named relative to it are there.
    std::optional<std::filesystem::path> start_folder = {};
};

struct Invocation {
    enum class Mode { window, help, version, compose, refused };
    Mode mode = Mode::window;
    std::string refusal;  // for `refused`
    std::optional<std::string> workdir;
    bool user_folder = false;
    ComposeRequest compose;
};

// An argument as text for the parser, every byte of it kept: UTF-8 as its characters, whatever
// the locale, and each byte that is no UTF-8 as a lone surrogate, which no UTF-8 text decodes to.
QString argument_text(std::string_view bytes);
// The bytes of an argument that argument_text gave.
std::string argument_bytes(const QString& text);

class CommandLine {
public:
    CommandLine();

    // Unknown options and stray words open the window as before (they may be the toolkit's own,
    // such as -platform); after "compose" every argument must be known.
    Invocation read(const QStringList& arguments);

    // Needs the application object: the usage line names the program as it was started.
    QString help_text() const;
    static QString version_text();

private:
    std::optional<std::string> value_of(const QCommandLineOption& option) const;
    ComposeRequest compose_request() const;
    bool any_compose_option() const;

    QCommandLineParser parser_;
    QCommandLineOption help_, version_, workdir_, user_folder_;
    QCommandLineOption text_, voice_, format_, rate_, volume_, output_, name_, appkey_, token_, quiet_, json_;
    QCommandLineOption subtitles_, resume_, keep_order_;
};
