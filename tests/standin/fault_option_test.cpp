// The stand-in's transient faults, as its command line programs them and as a client meets them.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fault_option.h"
#include "service_fixture.h"

namespace {

using standin::FaultKind;
using standin::Step;

TEST(FaultOption, ReadsStepKindAndAttempts)
{
    struct Case {
        const char* text;
        Step step;
        FaultKind kind;
        int status;
        int times;
    };
    const Case cases[] = {
        {"synthesis_download:503:2", Step::synthesis_download, FaultKind::status, 503, 2},
        {"synthesis_check:reset:1", Step::synthesis_check, FaultKind::reset, 500, 1},
        {"long_poll:40000005:3", Step::long_poll, FaultKind::too_many_requests, 400, 3},
        {"synthesis_check:40000001:1", Step::synthesis_check, FaultKind::token_expired, 400, 1},
        {"audio_download:reset:0", Step::audio_download, FaultKind::reset, 500, -1},  // 0: every attempt
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = standin::parse_fault_option(c.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->step, c.step);
        EXPECT_EQ(parsed->fault.kind, c.kind);
        EXPECT_EQ(parsed->fault.status, c.status);
        EXPECT_EQ(parsed->fault.times, c.times);
    }
}

TEST(FaultOption, RefusesWhatIsNotStepKindAndAttempts)
{
    for (const char* text : {"", "synthesis_check", "synthesis_check:503", "synthesis_check:503:", "nowhere:503:1",
                             "synthesis_check:404:1", "synthesis_check:503:-1", "synthesis_check:503:2x",
                             "synthesis_check:503:1:1", "other:503:1"}) {
        EXPECT_FALSE(standin::parse_fault_option(text)) << text;
    }
}

class TransientFaults : public ::testing::Test {
protected:
    TransientFaults() : live_(dir_.path() / "pki") {}

    httplib::Result synthesize()
    {
        httplib::SSLClient client("127.0.0.1", live_.service().port());
        client.set_ca_cert_path(live_.pki().ca_cert.c_str());
        client.enable_server_certificate_verification(true);
        return client.Get("/stream/v1/tts?appkey=demo-appkey&token=demo-token&format=wav&text=abc",
                          {{"User-Agent", "test"}});
    }

    void add(const char* option)
    {
        live_.service().add_fault(Step::synthesis_check, standin::parse_fault_option(option)->fault);
    }

    test_support::TempWorkDir dir_;
    test_support::LiveService live_;
};

TEST_F(TransientFaults, ClearAfterTheirAttempts)
{
    add("synthesis_check:reset:1");
    add("synthesis_check:503:1");
    add("synthesis_check:40000005:1");

    const auto reset = synthesize();
    EXPECT_FALSE(reset);
    const auto unavailable = synthesize();
    ASSERT_TRUE(unavailable);
    EXPECT_EQ(unavailable->status, 503);
    const auto busy = synthesize();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 400);
    EXPECT_EQ(nlohmann::json::parse(busy->body).at("status"), 40000005);
    const auto cleared = synthesize();
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->status, 200);
    EXPECT_EQ(live_.service().requests(Step::synthesis_check).size(), 4u);
}

TEST_F(TransientFaults, NoughtAttemptsNeverClear)
{
    add("synthesis_check:503:0");
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto answer = synthesize();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 503);
    }
}

// What the stand-in's executable writes to standard output, and how it ends.
struct StandInRun {
    std::string output;
    int exit_code = -1;
};

StandInRun run_standin(const std::string& arguments)
{
    StandInRun run;
    const std::string command = std::string(STANDIN_PROGRAM) + " " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> buffer{};
    while (const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe))
        run.output.append(buffer.data(), read);
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(StandInCommandLine, HelpListsTheStepsAndKinds)
{
    const StandInRun help = run_standin("--help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("--fault STEP:KIND:N"), std::string::npos);
    for (const auto& [name, step] : standin::step_names())
        EXPECT_NE(help.output.find(" " + std::string(name)), std::string::npos) << name;
    for (const auto& [name, effect] : standin::fault_option_kinds())
        EXPECT_NE(help.output.find("  " + std::string(name) + "  "), std::string::npos) << name;
}

TEST(StandInCommandLine, RefusesAFaultItCannotRead)
{
    EXPECT_EQ(run_standin("--fault synthesis_check:teapot:1").exit_code, 2);
}

// The stand-in's executable serving on a free port until the test ends.
class StandInProgram {
public:
    explicit StandInProgram(std::vector<std::string> options)
        : program_(STANDIN_PROGRAM, with_port_and_folder(std::move(options), dir_.path()),
                   {.output = dir_.path() / "output.txt"})
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::smatch host;
        for (std::string said; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            said = program_.output();
            if (std::regex_search(said, host, std::regex("gateway host: +127\\.0\\.0\\.1:([0-9]+)"))) {
                port_ = std::stoi(host[1]);
                return;
            }
        }
    }
    ~StandInProgram() { program_.signal(SIGTERM); }

    int port() const { return port_; }
    std::string output() const { return program_.output(); }

    // `text_encoded` as it goes in the query.
    httplib::Result synthesize(const std::string& text_encoded = "abc") const
    {
        httplib::SSLClient client("127.0.0.1", port_);
        client.set_ca_cert_path((dir_.path() / "pki" / "ca.pem").c_str());
        client.enable_server_certificate_verification(true);
        return client.Get("/stream/v1/tts?appkey=demo-appkey&token=demo-token&format=wav&text=" + text_encoded);
    }

private:
    static std::vector<std::string> with_port_and_folder(std::vector<std::string> options,
                                                         const std::filesystem::path& dir)
    {
        options.insert(options.end(), {"--port", "0", "--dir", (dir / "pki").string()});
        return options;
    }

    test_support::ScratchDir dir_;
    test_support::ChildProcess program_;
    int port_ = 0;
};

TEST(StandInCommandLine, MaxConcurrentLimitsTheSynthesesInFlight)
{
    const struct {
        const char* limit;  // nullptr: the option left out
        int refused;
    } cases[] = {{"1", 2}, {nullptr, 1}, {"3", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit ? c.limit : "default");
        std::vector<std::string> options{"--first-byte-ms", "1000"};
        if (c.limit)
            options.insert(options.end(), {"--max-concurrent", c.limit});
        const StandInProgram standin(options);
        ASSERT_NE(standin.port(), 0);
        std::vector<std::optional<httplib::Result>> results(3);
        std::vector<std::thread> senders;
        for (auto& result : results)
            senders.emplace_back([&standin, &result] { result.emplace(standin.synthesize()); });
        for (auto& sender : senders)
            sender.join();
        int refused = 0;
        for (const auto& result : results) {
            ASSERT_TRUE(*result) << httplib::to_string(result->error());
            if ((*result)->status != 200) {
                EXPECT_EQ(nlohmann::json::parse((*result)->body).at("status"), 40000005);
                ++refused;
            }
        }
        EXPECT_EQ(refused, c.refused);
    }
}

TEST(StandInCommandLine, LogsTheCallsItBills)
{
    const StandInProgram standin({});
    ASSERT_NE(standin.port(), 0);
    for (int call = 0; call < 2; ++call) {
        const auto answer = standin.synthesize();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
    const std::string output = standin.output();
    EXPECT_NE(output.find("billed call 1 of appkey demo-appkey: short-text synthesis\n"), std::string::npos) << output;
    EXPECT_NE(output.find("billed call 2 of appkey demo-appkey: short-text synthesis\n"), std::string::npos) << output;
}

TEST(StandInCommandLine, ShortTextLimitCutsAsTheServiceDoes)
{
    const struct {
        std::vector<std::string> options;
        const char* cut;  // the log line, or nullptr
    } cases[] = {
        {{}, "cut the text of a short-text synthesis of appkey demo-appkey at 300 characters: 1 more not spoken\n"},
        {{"--short-text-limit", "200"},
         "cut the text of a short-text synthesis of appkey demo-appkey at 200 characters: 101 more not spoken\n"},
        {{"--short-text-limit", "0"}, nullptr},
    };
    std::string text;
    for (int i = 0; i < 301; ++i)
        text += "%E5%AD%97";  // 字
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cut ? c.cut : "no cut");
        const StandInProgram standin(c.options);
        ASSERT_NE(standin.port(), 0);
        ASSERT_EQ(standin.synthesize(text)->status, 200);
        const std::string output = standin.output();
        EXPECT_NE(output.find("billed call 1 of appkey demo-appkey: short-text synthesis\n"), std::string::npos);
        EXPECT_EQ(output.find("cut the text"), c.cut ? output.find(c.cut) : std::string::npos) << output;
        if (c.cut) {
            EXPECT_NE(output.find(c.cut), std::string::npos) << output;
        }
    }
}

TEST(StandInCommandLine, RefusesAMaxConcurrentBelowOne)
{
    EXPECT_EQ(run_standin("--max-concurrent 0").exit_code, 2);
}

}  // namespace
