// The stand-in's transient faults, as its command line programs them and as a client meets them.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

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

}  // namespace
