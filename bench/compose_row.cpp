// One composition of the benchmark, in a process of its own so that its CPU time and memory
// are the client's alone: the stand-in service runs in the benchmark's process.
//
// talvenir-bench-compose DIR GATEWAY_HOST CA_FOLDER VOICE FORMAT
// Composes DIR/text.txt from DIR as the working directory and writes DIR/report.txt.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>

#include "process.h"
#include "run_log.h"
#include "scratch.h"
#include "voiceComposeByUrl.h"

namespace {

double cpu_seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + time.tv_usec * 1e-6;
}

struct Usage {
    double user = 0;
    double system = 0;
};

// Every thread of the process, those that have ended included.
Usage process_usage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {cpu_seconds(usage.ru_utime), cpu_seconds(usage.ru_stime)};
}

// `ca_folder` is trusted in place of the system's hashed folder, and nothing else.
synthesis::ClientConfig config_for(const std::string& gateway_host, const std::string& ca_folder)
{
    synthesis::ClientConfig config = synthesis::ClientConfig::from_build_settings();
    config.gateway_host = gateway_host;
    config.probe_url = "https://" + gateway_host + "/";
    config.http.ca_file.clear();
    config.http.ca_path = ca_folder;
    return config;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::cerr << "usage: " << argv[0] << " DIR GATEWAY_HOST CA_FOLDER VOICE FORMAT\n";
        return 2;
    }
    if (chdir(argv[1]) != 0 || run_log::open()) {
        std::cerr << "cannot work in " << argv[1] << "\n";
        return 1;
    }
    const std::string text = test_support::read_file("text.txt");
    const synthesis::ComposeParams params{"demo-appkey", "demo-token", argv[4], 0, argv[5], 50, "BENCH_", text};
    const synthesis::ClientConfig config = config_for(argv[2], argv[3]);

    const long rss_before_kb = bench::status_kb("VmRSS");
    const Usage before = process_usage();
    const auto started = std::chrono::steady_clock::now();
    const synthesis::ComposeResult result = synthesis::compose(params, config);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
    const Usage after = process_usage();

    std::ofstream report("report.txt");
    report << "result=" << result.value << "\n"
           << "reason=" << result.reason << "\n"
           << "wall_s=" << wall.count() << "\n"
           << "user_s=" << after.user - before.user << "\n"
           << "system_s=" << after.system - before.system << "\n"
           << "rss_before_kb=" << rss_before_kb << "\n"
           << "peak_rss_kb=" << bench::status_kb("VmHWM") << "\n";
    run_log::close();
    return report ? 0 : 1;
}
