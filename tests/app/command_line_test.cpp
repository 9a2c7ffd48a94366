// `talvenir` on the command line, run as a child process with no display: help and version in
// Chinese, refused arguments, and compositions against the stand-in (one text, a batch with a
// failure, files in their natural order and where the command was started, standard input,
// nothing sent before every check passed, a signal in the middle of a batch).
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"
#include "run_log.h"
#include "sample_text.h"
#include "service_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using standin::Step;

// The program runs without a display, and only with the variables of ours that a test gives it.
bool inherited(std::string_view name)
{
    return name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" &&
           !name.starts_with("TALVENIR_");
}

// The program started in the current folder, its outputs kept in files beside it.
class Child : public test_support::ChildProcess {
public:
    // `terminal_fd`, when given, becomes the child's standard error in place of a file.
    Child(const std::string& program, std::vector<std::string> arguments,
          const std::map<std::string, std::string>& environment = {}, const std::string& input = "/dev/null",
          int terminal_fd = -1)
        : ChildProcess(program, std::move(arguments), setup(environment, input, terminal_fd))
    {}

    std::string out() const { return output(); }
    std::string err() const { return errors(); }

private:
    static test_support::ChildSetup setup(const std::map<std::string, std::string>& environment,
                                          const std::string& input, int terminal_fd)
    {
        const fs::path outputs = fs::current_path() / "child";
        fs::create_directories(outputs);
        return {environment, inherited, {}, input, outputs / "out", outputs / "err", terminal_fd};
    }
};

std::vector<std::string> audio_files()
{
    return test_support::file_names("audioFiles");
}

std::vector<nlohmann::json> json_lines(const std::string& out)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

const std::map<std::string, std::string> credentials{{"TALVENIR_APPKEY", "demo-appkey"},
                                                     {"TALVENIR_TOKEN", "demo-token"}};

TEST(CommandLine, HelpAndVersionNeedNoDisplayAndMakeNoLog)
{
    const test_support::TempWorkDir dir;
    const struct {
        std::vector<std::string> arguments;
        std::string shown;
    } cases[] = {
        {{"--help"}, "[选项] [compose [FILE...]]"},
        {{"-h"}, "--json"},
        {{"compose", "--help"}, "130"},
        {{"--version"}, "talvenir 0.1"},
    };
    for (const auto& [arguments, shown] : cases) {
        Child child(TALVENIR_PROGRAM, arguments);
        EXPECT_EQ(child.wait(), 0) << arguments.front();
        EXPECT_NE(child.out().find(shown), std::string::npos) << child.out();
        EXPECT_FALSE(fs::exists(run_log::file_name)) << arguments.front();
    }
}

// Also when started as from the desktop menu: not even the per-user folder is made.
TEST(CommandLine, WithoutADisplayTheWindowIsNotTriedAndNoLogIsMade)
{
    const test_support::TempWorkDir dir;
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--user-folder"}}) {
        Child child(TALVENIR_PROGRAM, arguments, {{"XDG_DATA_HOME", (dir.path() / "data").string()}});
        EXPECT_EQ(child.wait(), 1);
        EXPECT_NE(child.err().find("没有图形显示"), std::string::npos) << child.err();
        EXPECT_NE(child.err().find("talvenir compose --text"), std::string::npos) << child.err();
        EXPECT_FALSE(fs::exists(run_log::file_name));
        EXPECT_FALSE(fs::exists("data"));
    }
}

TEST(CommandLine, BadArgumentsAreRefusedWithTheFormsMessages)
{
    const test_support::TempWorkDir dir;
    test_support::write_file("ok.txt", "你好。");
    test_support::write_file("secret.txt", "你好。");
    fs::permissions("secret.txt", fs::perms::none);
    const struct {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        std::string message;
    } cases[] = {
        {{"compose", "--voice", "小黑", "ok.txt"}, credentials, "未知的音色“小黑”"},
        {{"compose", "--rate", "501", "ok.txt"}, credentials, "语音速率（--rate）501：请输入范围中整数！！"},
        {{"compose", "--volume", "007", "ok.txt"}, credentials, "音量（--volume）007：请输入整数！！"},
        {{"compose", "--format", "ogg", "ok.txt"}, credentials, "音频格式只能是 mp3、wav 或 pcm"},
        {{"compose"}, credentials, "未填写文本！"},
        {{"compose", "--text", ""}, credentials, "未填写文本！"},
        {{"compose", "missing.txt"}, credentials, "文件“missing.txt”无法打开"},
        {{"compose", "."}, credentials, "文件“.”是一个文件夹"},
        {{"compose", "ok.txt"}, {}, "未填写appkey！"},
        {{"compose", "ok.txt"},
         {{"TALVENIR_APPKEY", "k\x1b[2J"}, {"TALVENIR_TOKEN", "t"}},
         "appkey含有换行、制表符等控制字符"},
        {{"compose", "ok.txt"},
         {{"TALVENIR_APPKEY", "k"}, {"TALVENIR_TOKEN", "b"}},
         "token少于8个字符，不像是有效的token，请检查后重新填写！"},
        {{"compose", "--name", "x", "ok.txt", "ok.txt"}, credentials, "--name 只能用于一个文本"},
        {{"compose", "--name", ".hidden", "ok.txt"}, credentials, "也不能以“.”开头"},
        {{"compose", "--text", "你好", "ok.txt"}, credentials, "--text 与文本文件只能选一种"},
        {{"compose", "--bogus", "ok.txt"}, credentials, "参数有误：未知选项“bogus”。"},
        {{"compose", "--voice"}, credentials, "参数有误：“--voice”之后缺少值。"},
        {{"compose", "--name", "名\xff", "ok.txt"}, credentials, "--name 含有不是 UTF-8 的字节"},
        {{"--text", "你好"}, credentials, "只用于 compose 命令"},
        {{"compose", "--workdir", "no-such-folder", "ok.txt"}, credentials, "无法进入工作文件夹 no-such-folder"},
        {{"compose", "--user-folder", "ok.txt"},
         {{"HOME", ""}, {"XDG_DATA_HOME", ""}, {"TALVENIR_APPKEY", "k"}, {"TALVENIR_TOKEN", "t"}},
         "找不到个人文件夹：HOME 未设置"},
        {{"compose", "--token", "typed-token", "--rate", "501", "ok.txt"},
         {{"TALVENIR_APPKEY", "k"}},
         "警告：命令行参数中的 token 能被本机其他用户看到"},
    };
    for (const auto& [arguments, environment, message] : cases) {
        Child child(TALVENIR_PROGRAM, arguments, environment);
        EXPECT_EQ(child.wait(), 2) << message;
        EXPECT_NE(child.err().find(message), std::string::npos) << child.err();
        EXPECT_EQ(child.out(), "") << message;
        EXPECT_FALSE(fs::exists(run_log::file_name)) << message;
    }
    if (::geteuid() != 0) {  // root reads it anyway
        Child child(TALVENIR_PROGRAM, {"compose", "secret.txt"}, credentials);
        EXPECT_EQ(child.wait(), 2);
        EXPECT_NE(child.err().find("文件“secret.txt”无法打开：Permission denied"), std::string::npos) << child.err();
    }
}

// Qt's own words, in the usage and the parser's messages, are those of its Chinese translation.
TEST(CommandLine, QtsOwnWordsAreChinese)
{
    const test_support::TempWorkDir dir;
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> shown, not_shown;
    } cases[] = {
        {{"--help"}, 0, {"用法：", "选项：", "参数："}, {"Usage:", "Options:", "Arguments:"}},
        {{"compose", "--bogus"}, 2, {"未知选项“bogus”"}, {"Unknown option"}},
    };
    for (const auto& c : cases) {
        Child child(TALVENIR_PROGRAM, c.arguments);
        EXPECT_EQ(child.wait(), c.status);
        const std::string shown = child.out() + child.err();
        for (const std::string& words : c.shown)
            EXPECT_NE(shown.find(words), std::string::npos) << shown;
        for (const std::string& words : c.not_shown)
            EXPECT_EQ(shown.find(words), std::string::npos) << shown;
    }
}

TEST(CommandLine, ARunLogThatCannotBeOpenedStopsTheCommand)
{
    const test_support::TempWorkDir dir;
    test_support::write_file("ok.txt", "你好。");
    fs::create_directory(run_log::file_name);
    Child child(TALVENIR_PROGRAM, {"compose", "ok.txt"}, credentials);
    EXPECT_EQ(child.wait(), 1);
    EXPECT_NE(child.err().find("无法打开运行日志 日志.log"), std::string::npos) << child.err();
    EXPECT_FALSE(fs::exists("audioFiles"));
}

// Compositions through the copy of the program that talks to the stand-in.
class Composing : public ::testing::Test {
protected:
    Composing() : live(dir.path() / "pki") {}

    std::map<std::string, std::string> environment()
    {
        std::map<std::string, std::string> variables = credentials;
        variables["TALVENIR_TEST_GATEWAY"] = live.service().host();
        variables["TALVENIR_TEST_PROBE_URL"] = live.service().base_url() + "/";
        variables["TALVENIR_TEST_CA_FILE"] = live.pki().ca_cert.string();
        return variables;
    }

    Child compose(std::vector<std::string> arguments, const std::string& input = "/dev/null")
    {
        arguments.insert(arguments.begin(), "compose");
        return Child(PROGRAM_UNDER_TEST, std::move(arguments), environment(), input);
    }

    static std::string audio_of(const std::string& text)
    {
        return standin::Service::audio_for(text, "mp3", "Xiaoyun", -100, 100);
    }

    // Each file present is whole, and nothing else is in the folder: no temporary is left.
    static void expect_whole_files(const std::map<std::string, std::string>& texts)
    {
        for (const std::string& name : audio_files()) {
            ASSERT_TRUE(texts.count(name)) << name;
            EXPECT_EQ(test_support::read_file(fs::path("audioFiles") / name), audio_of(texts.at(name))) << name;
        }
    }

    std::string log() const { return test_support::read_file(run_log::file_name); }

    // What the program showed with a pseudo-terminal as its standard error, and its exit status.
    struct Shown {
        int status;
        std::string text;
    };
    Shown on_terminal(std::vector<std::string> arguments)
    {
        int controller = -1, terminal = -1;
        if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return {-1, {}};
        }
        arguments.insert(arguments.begin(), "compose");
        Child child(PROGRAM_UNDER_TEST, std::move(arguments), environment(), "/dev/null", terminal);
        ::close(terminal);
        std::string shown;
        char buffer[4096];
        for (ssize_t got; (got = ::read(controller, buffer, sizeof buffer)) > 0;)  // EIO once the child has ended
            shown.append(buffer, static_cast<std::size_t>(got));
        ::close(controller);
        return {child.wait(), shown};
    }

    // The environment with the demo AccessKey in place of the token.
    std::map<std::string, std::string> with_access_key()
    {
        std::map<std::string, std::string> variables = environment();
        variables.erase("TALVENIR_TOKEN");
        variables["TALVENIR_ACCESS_KEY_ID"] = "demo-access-key-id";
        variables["TALVENIR_ACCESS_KEY_SECRET"] = "demo-access-key-secret";
        return variables;
    }

    test_support::TempWorkDir dir;
    test_support::LiveService live;
};

// A temporary that a killed run left (a second Ctrl+C) is removed first, as at the window's start.
TEST_F(Composing, OneTextWithItsRecordsAndJson)
{
    fs::create_directory("audioFiles");
    test_support::write_file("audioFiles/.旧0.mp3.part", "half");
    fs::last_write_time("audioFiles/.旧0.mp3.part", fs::file_time_type::clock::now() - std::chrono::hours(1));
    Child child = compose({"--text", "今天天气很好。", "--name", "天气", "--voice", "Xiaoyun", "--json"});
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(audio_files(), std::vector<std::string>{"天气.mp3"});
    expect_whole_files({{"天气.mp3", "今天天气很好。"}});

    const auto lines = json_lines(child.out());
    ASSERT_EQ(lines.size(), 1u) << child.out();
    EXPECT_TRUE(lines[0]["source"].is_null());
    EXPECT_EQ(lines[0]["result"], "success");
    EXPECT_EQ(lines[0]["saved"], 1);
    EXPECT_EQ(lines[0]["file"], "audioFiles/天气.mp3");
    EXPECT_GT(lines[0]["duration"].get<double>(), 0.5);
    EXPECT_EQ(lines[0]["reason"], "");
    EXPECT_TRUE(lines[0]["seconds"].is_number());

    const std::string records = log();
    for (const char* record :
         {"开始记录", "已删除上次异常退出留下的临时文件 1 个", "appkey = demo-appkey", "token = ******",
          "file_name = 天气", "voice = 小云__Xiaoyun", "INFO: success", "INFO: 音频合成成功", "结束记录"})
        EXPECT_NE(records.find(record), std::string::npos) << record;
    for (const std::string& shown : {records, child.out(), child.err()})
        EXPECT_EQ(shown.find("demo-token"), std::string::npos) << "the token was shown";
    EXPECT_FALSE(fs::exists("voice_data.json")) << "the command never writes the settings file";
}

TEST_F(Composing, SubtitlesBesideTheAudio)
{
    Child child = compose({"--text", "今天天气很好。", "--name", "天气", "--json", "--subtitles"});
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(audio_files(), (std::vector<std::string>{"天气.mp3", "天气.srt"}));
    const std::string srt = test_support::read_file("audioFiles/天气.srt");
    EXPECT_TRUE(srt.starts_with("1\n00:00:00,000 --> 00:00:0")) << srt;
    EXPECT_TRUE(srt.ends_with("\n今天天气很好。\n")) << srt;
    const auto lines = json_lines(child.out());
    ASSERT_EQ(lines.size(), 1u) << child.out();
    EXPECT_EQ(lines[0]["subtitles"], "audioFiles/天气.srt");
}

// The per-user folder is made on first use, for its owner alone; --workdir takes an existing one.
TEST_F(Composing, InTheFolderItIsToldToWorkIn)
{
    fs::create_directory("chosen");
    const struct {
        std::vector<std::string> arguments;
        fs::path folder;
    } cases[] = {
        {{"--user-folder"}, dir.path() / "data" / "talvenir"},
        {{"--workdir", "chosen"}, dir.path() / "chosen"},
    };
    for (const auto& [arguments, folder] : cases) {
        std::vector<std::string> all{"compose", "--text", "你好。", "--name", "问候"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto variables = environment();
        variables["XDG_DATA_HOME"] = (dir.path() / "data").string();
        Child child(PROGRAM_UNDER_TEST, all, variables);
        EXPECT_EQ(child.wait(), 0) << child.err();
        EXPECT_TRUE(fs::exists(folder / run_log::file_name)) << folder;
        EXPECT_EQ(test_support::read_file(folder / "audioFiles" / "问候.mp3"), audio_of("你好。"));
    }
    EXPECT_EQ(fs::status(dir.path() / "data" / "talvenir").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(run_log::file_name)) << "nothing in the folder it was started from";
}

// Each file ends in one audio file named after it; a text cut into pieces keeps its pieces beside it.
TEST_F(Composing, ThreeFilesOneFailingEachNamedAfterItsSource)
{
    const std::string cut = test_support::sentences(2);  // two pieces, one a sentence
    const std::string first = cut.substr(0, cut.size() / 2), second = cut.substr(cut.size() / 2);
    const struct {
        const char* route;
        std::vector<std::string> texts;
        int checks;  // of each file: one a piece
        std::vector<std::string> files;
        std::map<std::string, std::string> spoken;  // the files that hold the speech of one request
    } cases[] = {
        {"short texts",
         {"第一章。", "第二章。", "第三章。"},
         1,
         {"第01章.mp3", "第03章.mp3"},
         {{"第01章.mp3", "第一章。"}, {"第03章.mp3", "第三章。"}}},
        {"texts cut into pieces",
         {cut, cut, cut},
         2,
         // The failed one leaves its job file, from which it can be continued.
         {".第02章.job", "第01章.mp3", "第01章0.mp3", "第01章1.mp3", "第03章.mp3", "第03章0.mp3", "第03章1.mp3"},
         {{"第01章0.mp3", first}, {"第01章1.mp3", second}, {"第03章0.mp3", first}, {"第03章1.mp3", second}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        fs::remove_all("audioFiles");
        live.service().clear_faults();
        for (std::size_t i = 0; i < 3; ++i)
            test_support::write_file("第0" + std::to_string(i + 1) + "章.txt", c.texts[i]);
        // Faults are taken in order: the first file's checks pass, the second's are refused past their retries.
        live.service().add_fault(Step::synthesis_check, {standin::FaultKind::delay, 0, 0ms, c.checks});
        live.service().add_fault(Step::synthesis_check, {standin::FaultKind::status, 500, 0ms, 4 * c.checks});

        Child child = compose({"--json", "第01章.txt", "第02章.txt", "第03章.txt"});
        EXPECT_EQ(child.wait(), 6) << child.err();
        EXPECT_EQ(audio_files(), c.files);
        for (const auto& [name, text] : c.spoken)
            EXPECT_EQ(test_support::read_file(fs::path("audioFiles") / name), audio_of(text)) << name;

        const auto lines = json_lines(child.out());
        ASSERT_EQ(lines.size(), 3u) << child.out();
        const char* results[] = {"success", "synthesis fail", "success"};
        const char* files[] = {"audioFiles/第01章.mp3", nullptr, "audioFiles/第03章.mp3"};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(lines[i]["source"], "第0" + std::to_string(i + 1) + "章.txt");
            EXPECT_EQ(lines[i]["result"], results[i]);
            EXPECT_EQ(lines[i]["file"], files[i] ? nlohmann::json(files[i]) : nlohmann::json()) << i;
        }
        EXPECT_NE(lines[1]["reason"].get<std::string>().find("音频合成失败："), std::string::npos);
        EXPECT_NE(child.err().find("[2/3] 第02章.txt：音频合成失败"), std::string::npos) << child.err();
        EXPECT_NE(child.err().find("完成 2 个，失败 1 个，已取消 0 个"), std::string::npos) << child.err();
    }
    EXPECT_NE(log().find("批量合成结束：完成 2 个，失败 1 个，已取消 0 个"), std::string::npos);
}

// On a terminal the progress is one line drawn again and again, which the finished text's line
// takes the place of, in the same form.
TEST_F(Composing, ATerminalGetsOneLineRedrawn)
{
    const auto [status, shown] = on_terminal({"--text", "今天天气很好。", "--name", "天气"});
    EXPECT_EQ(status, 0);
    EXPECT_NE(shown.find("\r\x1b[K文件 1/1 文本：合成中，已用 00:0"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("[1/1]"), std::string::npos) << shown;
    EXPECT_NE(shown.find("完成 1 个，失败 0 个，已取消 0 个"), std::string::npos) << shown;
}

// Each finished text names its audio file and its subtitles, on a terminal as to a pipe.
TEST_F(Composing, EachFinishedTextNamesItsFiles)
{
    const std::vector<std::string> arguments{"--text", "今天天气很好。", "--name", "天气", "--subtitles"};
    const std::string named = "文本：音频合成成功：audioFiles/天气.mp3，字幕：audioFiles/天气.srt（1 个文件，";
    const auto [status, shown] = on_terminal(arguments);
    EXPECT_EQ(status, 0);
    EXPECT_NE(shown.find("\r\x1b[K文件 1/1 " + named), std::string::npos) << shown;

    fs::remove_all("audioFiles");
    Child piped = compose(arguments);
    EXPECT_EQ(piped.wait(), 0) << piped.err();
    EXPECT_NE(piped.err().find("[1/1] " + named), std::string::npos) << piped.err();
}

// A file's name is shown with its control characters escaped, so that it cannot drive the terminal.
TEST_F(Composing, ControlCharactersOfANameAreShownEscaped)
{
    const std::string name = "a\x1b[2J\x07"
                             "b.txt";
    const std::string escaped = "a\\x1b[2J\\x07b.txt";
    test_support::write_file(name, "你好。");
    const auto [status, shown] = on_terminal({name});
    EXPECT_EQ(status, 0);
    EXPECT_NE(shown.find("文件 1/1 " + escaped + "：音频合成成功"), std::string::npos) << shown;

    Child piped = compose({name});
    EXPECT_EQ(piped.wait(), 0) << piped.err();
    EXPECT_NE(piped.err().find("[1/1] " + escaped + "：音频合成成功"), std::string::npos) << piped.err();
    for (const std::string& text : {shown, piped.err()}) {
        EXPECT_EQ(text.find("\x1b[2J"), std::string::npos) << text;
        EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    }
    EXPECT_EQ(audio_files(), (std::vector<std::string>{"a_[2J_b.mp3", "a_[2J_b_2.mp3"}));
}

// Files come in their natural order, whatever order the shell gave them in, unless --keep-order.
TEST_F(Composing, FilesComeInTheirNaturalOrder)
{
    const std::vector<std::string> given = {"第10章.txt", "第2章.txt", "第一章.txt",
                                            "第十一章.txt"};  // as * lists them
    for (const std::string& name : given)
        test_support::write_file(name, name + "。");
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> composed;
    } cases[] = {
        {{}, {"第一章.txt", "第2章.txt", "第10章.txt", "第十一章.txt"}},
        {{"--keep-order"}, given},
    };
    for (const auto& c : cases) {
        fs::remove_all("audioFiles");
        std::vector<std::string> arguments{"--json", "--quiet"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), given.begin(), given.end());
        Child child = compose(arguments);
        EXPECT_EQ(child.wait(), 0) << child.err();
        std::vector<std::string> composed;
        for (const nlohmann::json& line : json_lines(child.out()))
            composed.push_back(line["source"]);
        EXPECT_EQ(composed, c.composed);
    }
}

// Files and --output named relative to where the command was started are there, also when it
// works in another folder; only the program's own files go to that folder.
TEST_F(Composing, NamedFilesAreWhereTheCommandWasStarted)
{
    fs::create_directories("chapters");
    fs::create_directory("W");
    test_support::write_file("chapters/第03章.txt", "第三章。");
    const fs::path start = dir.path();
    const struct {
        std::vector<std::string> options;
        fs::path work_folder;
        fs::path audio_file;
    } cases[] = {
        {{"--workdir", "W"}, start / "W", start / "W" / "audioFiles" / "第03章.mp3"},
        {{"--workdir", "W", "--output", "有声书"}, start / "W", start / "有声书" / "第03章.mp3"},
        {{"--user-folder", "--output", "有声书"}, start / "data" / "talvenir", start / "有声书" / "第03章.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.audio_file);
        fs::remove_all("有声书");
        std::vector<std::string> arguments{"compose", "--json"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back("chapters/第03章.txt");
        auto variables = environment();
        variables["XDG_DATA_HOME"] = (start / "data").string();
        Child child(PROGRAM_UNDER_TEST, arguments, variables);
        EXPECT_EQ(child.wait(), 0) << child.err();
        EXPECT_EQ(test_support::read_file(c.audio_file), audio_of("第三章。"));
        EXPECT_TRUE(fs::exists(c.work_folder / run_log::file_name));
        const auto lines = json_lines(child.out());
        ASSERT_EQ(lines.size(), 1u) << child.out();
        EXPECT_EQ(lines[0]["source"], "chapters/第03章.txt");
    }
    EXPECT_FALSE(fs::exists(run_log::file_name)) << "the program's own files are in its working folder";
    EXPECT_FALSE(fs::exists("audioFiles"));

    Child missing(PROGRAM_UNDER_TEST, {"compose", "--workdir", "W", "chapters/第04章.txt"}, environment());
    EXPECT_EQ(missing.wait(), 2);
    EXPECT_NE(missing.err().find((start / "chapters/第04章.txt").string() + "”无法打开"), std::string::npos)
        << missing.err();
}

// With an AccessKey in the environment, a refused file or value costs no request, not even the
// CreateToken that brings the token.
TEST_F(Composing, NothingIsSentBeforeEveryCheckPassed)
{
    test_support::write_file("ok.txt", "你好。");
    test_support::write_file("picture.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    fs::create_directory("folder");
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"ok.txt", "picture.png"}, "文件“picture.png”含有 NUL 字节"},
        {{"ok.txt", "folder"}, "文件“folder”是一个文件夹"},
        {{"ok.txt", "missing.txt"}, "文件“missing.txt”无法打开"},
        {{"--rate", "501", "ok.txt"}, "语音速率（--rate）501"},
        {{"--voice", "小黑", "ok.txt"}, "未知的音色“小黑”"},
        {{"--name", "名\xff", "ok.txt"}, "--name 含有不是 UTF-8 的字节"},
        {{"--name", "x", "ok.txt", "ok.txt"}, "--name 只能用于一个文本"},
    };
    for (const auto& [arguments, message] : cases) {
        live.service().clear_requests();
        std::vector<std::string> all{"compose"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        Child child(PROGRAM_UNDER_TEST, all, with_access_key());
        EXPECT_EQ(child.wait(), 2) << message;
        EXPECT_NE(child.err().find(message), std::string::npos) << child.err();
        EXPECT_TRUE(live.service().requests().empty()) << message;
    }
}

// A variable set to nothing counts as one not given: the settings file's appkey and token are taken.
TEST_F(Composing, AVariableSetToNothingIsNotGiven)
{
    test_support::write_file("voice_data.json", R"({"appkey": "demo-appkey", "token": "demo-token"})");
    const struct {
        std::map<std::string, std::string> variables;
        int status;
        std::string told;
    } cases[] = {
        {{{"TALVENIR_TOKEN", ""}}, 0, ""},
        {{{"TALVENIR_APPKEY", ""}, {"TALVENIR_TOKEN", ""}}, 0, ""},
        {{{"TALVENIR_ACCESS_KEY_ID", ""}, {"TALVENIR_ACCESS_KEY_SECRET", ""}}, 0, ""},
        {{{"TALVENIR_ACCESS_KEY_ID", ""}, {"TALVENIR_ACCESS_KEY_SECRET", "demo-access-key-secret"}},
         2,
         "TALVENIR_ACCESS_KEY_ID 与 TALVENIR_ACCESS_KEY_SECRET 须同时给出"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variables.begin()->first);
        live.service().clear_requests();
        std::map<std::string, std::string> variables = environment();
        variables.erase("TALVENIR_APPKEY");
        variables.erase("TALVENIR_TOKEN");
        for (const auto& [name, value] : c.variables)
            variables[name] = value;
        Child child(PROGRAM_UNDER_TEST, {"compose", "--quiet", "--text", "你好。"}, variables);
        EXPECT_EQ(child.wait(), c.status) << child.err();
        EXPECT_NE(child.err().find(c.told), std::string::npos) << child.err();
        EXPECT_TRUE(live.service().requests(Step::create_token).empty());
        EXPECT_EQ(live.service().requests(Step::synthesis_check).size(), c.status == 0 ? 1u : 0u);
    }
}

// --name is made safe before anything is sent, as a name taken from a file is; a long one leaves
// room for the pieces' numbers of a text cut into pieces.
TEST_F(Composing, NameIsMadeSafeAsAFilesNameIs)
{
    const std::string long_name = "x" + test_support::repeated("章", 81) + "y";  // 245 bytes
    const std::string cut_name = "x" + test_support::repeated("章", 66);         // 199 bytes
    const struct {
        std::string name;
        std::string text;
        std::vector<std::string> files;
    } cases[] = {
        {"天\n气", "你好。", {"天_气.mp3"}},
        {"回\r车", "你好。", {"回_车.mp3"}},
        {"\x1b[2J天气\a", "你好。", {"_[2J天气_.mp3"}},
        {std::string(300, 'a'), "你好。", {std::string(200, 'a') + ".mp3"}},
        {long_name, test_support::sentences(2), {cut_name + ".mp3", cut_name + "0.mp3", cut_name + "1.mp3"}},
    };
    for (const auto& c : cases) {
        fs::remove_all("audioFiles");
        Child child = compose({"--quiet", "--name", c.name, "--text", c.text});
        EXPECT_EQ(child.wait(), 0) << child.err();
        EXPECT_EQ(audio_files(), c.files);
    }
}

TEST_F(Composing, StandardInputInGb18030IntoAnotherFolder)
{
    test_support::write_file("input", "\xC4\xE3\xBA\xC3\xA1\xA3\r\n");  // 你好。 in GB18030, a CRLF
    Child child = compose({"--json", "--quiet", "--name", "问候", "--output", "书/音频", "-"}, "input");
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(child.err(), "");
    EXPECT_EQ(test_support::read_file("书/音频/问候.mp3"), audio_of("你好。\n"));
    EXPECT_FALSE(fs::exists("audioFiles"));
    const auto lines = json_lines(child.out());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["source"], "-");
    EXPECT_EQ(lines[0]["result"], "success");
    EXPECT_EQ(lines[0]["file"], "书/音频/问候.mp3");
}

TEST_F(Composing, AnAccessKeyInTheEnvironmentBringsTheToken)
{
    const std::string secret = "demo-access-key-secret";
    const struct {
        std::map<std::string, std::string> access_key;
        int status;
        std::string told;  // the start of standard error; empty: nothing
    } cases[] = {
        {{{"TALVENIR_ACCESS_KEY_ID", "demo-access-key-id"}, {"TALVENIR_ACCESS_KEY_SECRET", secret}}, 0, ""},
        {{{"TALVENIR_ACCESS_KEY_ID", "demo-access-key-id"}, {"TALVENIR_ACCESS_KEY_SECRET", "not-" + secret}},
         4,
         "用 AccessKey 获取 token 失败：服务返回状态码 400（SignatureDoesNotMatch："},
        {{{"TALVENIR_ACCESS_KEY_SECRET", secret}},
         2,
         "TALVENIR_ACCESS_KEY_ID 与 TALVENIR_ACCESS_KEY_SECRET 须同时给出"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        live.service().clear_requests();
        std::map<std::string, std::string> variables = environment();
        variables.erase("TALVENIR_TOKEN");  // the token can only come from the AccessKey
        variables.insert(c.access_key.begin(), c.access_key.end());
        Child child(PROGRAM_UNDER_TEST, {"compose", "--quiet", "--name", "问候", "--text", "早上好"}, variables);
        EXPECT_EQ(child.wait(), c.status) << child.err();
        EXPECT_TRUE(child.err().starts_with(c.told)) << child.err();
        const std::string records = fs::exists(run_log::file_name) ? log() : "";
        for (const std::string& shown : {records, child.out(), child.err()})
            EXPECT_EQ(shown.find(secret), std::string::npos) << "the secret was shown";
        const auto checks = live.service().requests(Step::synthesis_check);
        EXPECT_EQ(checks.size(), c.status == 0 ? 1u : 0u);
        for (const auto& check : checks)
            EXPECT_EQ(check.raw_query.find("token=demo-token"), std::string::npos) << check.raw_query;
    }
    EXPECT_EQ(audio_files(), std::vector<std::string>{"问候.mp3"});
    expect_whole_files({{"问候.mp3", "早上好"}});
}

// Several files take one token from the AccessKey; the service refusing it as expired at the
// second file's probe brings one fresh token, which the third file keeps.
TEST_F(Composing, AnAccessKeyLastsTheWholeBatch)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        test_support::write_file(name, std::string("文件") + name + "。");
    live.service().add_fault(Step::token_probe, {standin::FaultKind::delay, 0, 0ms});
    live.service().add_fault(Step::token_probe, {standin::FaultKind::token_expired, 400});
    std::map<std::string, std::string> variables = environment();
    variables.erase("TALVENIR_TOKEN");
    variables["TALVENIR_ACCESS_KEY_ID"] = "demo-access-key-id";
    variables["TALVENIR_ACCESS_KEY_SECRET"] = "demo-access-key-secret";

    Child child(PROGRAM_UNDER_TEST, {"compose", "--quiet", "a.txt", "b.txt", "c.txt"}, variables);
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(audio_files(), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));
    EXPECT_EQ(live.service().requests(Step::create_token).size(), 2u);
    std::set<std::string> secrets = {"demo-access-key-secret"};
    for (const auto& check : live.service().requests(Step::synthesis_check)) {
        const std::size_t at = check.raw_query.find("token=") + 6;
        secrets.insert(check.raw_query.substr(at, check.raw_query.find('&', at) - at));
    }
    EXPECT_EQ(secrets.size(), 3u) << "the secret and two tokens";
    for (const std::string& secret : secrets)
        for (const std::string& shown : {log(), child.out(), child.err()})
            EXPECT_EQ(shown.find(secret), std::string::npos) << "a secret was shown";
}

// Ctrl+C while the second of three files is being composed: once, the batch stops as the window's
// cancel does; twice, the program ends at once. Either way no partial file stands under a final name.
TEST_F(Composing, InterruptedMidBatch)
{
    // A terminal closed or an ssh connection dropped (SIGHUP) and Ctrl+\ (SIGQUIT) are taken as SIGTERM.
    for (const std::vector<int>& signals :
         {std::vector<int>{SIGINT}, {SIGTERM}, {SIGHUP}, {SIGQUIT}, {SIGINT, SIGINT}, {SIGHUP, SIGHUP}}) {
        SCOPED_TRACE(std::to_string(signals.front()) + " × " + std::to_string(signals.size()));
        fs::remove_all("audioFiles");
        fs::remove(run_log::file_name);
        live.service().clear_requests();
        live.service().clear_faults();
        live.service().add_fault(Step::synthesis_check, {standin::FaultKind::delay, 0, 0ms});
        live.service().add_fault(Step::synthesis_check, {standin::FaultKind::delay, 0, 3000ms});
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            test_support::write_file(name, std::string("文件") + name + "。");

        Child child = compose({"--json", "a.txt", "b.txt", "c.txt"});
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (live.service().requests(Step::synthesis_check).size() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        for (const int signal : signals) {
            child.signal(signal);
            std::this_thread::sleep_for(50ms);
        }

        EXPECT_EQ(child.wait(), 130) << child.err();
        expect_whole_files({{"a.mp3", "文件a.txt。"}, {"b.mp3", "文件b.txt。"}});
        EXPECT_TRUE(fs::exists("audioFiles/a.mp3"));
        EXPECT_FALSE(fs::exists("audioFiles/c.mp3"));
        if (signals.size() == 1) {
            EXPECT_NE(child.err().find("已取消 "), std::string::npos) << child.err();
            EXPECT_EQ(json_lines(child.out()).size(), 3u) << child.out();
            EXPECT_NE(log().find("结束记录"), std::string::npos);
        } else {
            EXPECT_NE(child.err().find("已中断"), std::string::npos) << child.err();
        }
    }
}

// A text cut into pieces that fell short is finished by --resume from its job file, sending only
// the missing piece; then there is nothing left to continue.
TEST_F(Composing, ResumeFinishesWhatAFailedRunLeft)
{
    test_support::write_file("长.txt", test_support::sentences(4));
    live.service().add_fault(Step::synthesis_check, {standin::FaultKind::delay, 0, 0ms, 3});
    live.service().add_fault(Step::synthesis_check, {standin::FaultKind::status, 400});
    Child failed = compose({"--quiet", "长.txt"});
    EXPECT_EQ(failed.wait(), 6) << failed.err();
    EXPECT_NE(failed.err().find("可以继续合成"), std::string::npos) << failed.err();
    ASSERT_TRUE(fs::exists("audioFiles/.长.job"));
    EXPECT_FALSE(fs::exists("audioFiles/长.mp3"));

    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } refused[] = {
        {{"--resume", "--voice", "小云"}, "--resume 用记录中的设置继续"},
        {{"--resume", "--text", "你好"}, "--resume 用记录中的设置继续"},
    };
    for (const auto& [arguments, message] : refused) {
        Child child = compose(arguments);
        EXPECT_EQ(child.wait(), 2) << message;
        EXPECT_NE(child.err().find(message), std::string::npos) << child.err();
    }

    live.service().clear_requests();
    Child resumed = compose({"--resume", "--json"});
    EXPECT_EQ(resumed.wait(), 0) << resumed.err();
    const auto lines = json_lines(resumed.out());
    ASSERT_EQ(lines.size(), 1u) << resumed.out();
    EXPECT_EQ(lines[0]["source"], "audioFiles/.长.job");
    EXPECT_EQ(lines[0]["result"], "success");
    EXPECT_EQ(lines[0]["file"], "audioFiles/长.mp3");
    EXPECT_EQ(live.service().requests(Step::synthesis_check).size(), 1u);
    EXPECT_FALSE(fs::exists("audioFiles/.长.job"));
    EXPECT_NE(log().find("继续合成已完成"), std::string::npos);

    Child nothing_left = compose({"--resume"});
    EXPECT_EQ(nothing_left.wait(), 0);
    EXPECT_NE(nothing_left.err().find("音频文件夹 audioFiles 中没有未完成的合成"), std::string::npos)
        << nothing_left.err();

    test_support::write_file("audioFiles/.坏.job", "{");
    Child bad = compose({"--resume", "audioFiles/.坏.job"});
    EXPECT_EQ(bad.wait(), 6);
    EXPECT_NE(bad.err().find("未完成合成的记录 .坏.job 无法使用：不是完整的 JSON 文本"), std::string::npos)
        << bad.err();
}

}  // namespace
