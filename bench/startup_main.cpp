// talvenir-bench-startup: time from process start to the main window shown and the event loop
// idle, and the resident memory then, for the program and for a bare Qt main window; several
// runs each, taken in turns, then medians and their ratios as a Markdown table.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "process.h"
#include "scratch.h"
#include "stats.h"

namespace {

struct Sample {
    double to_application_ms = 0;  // the QApplication made: libraries loaded, main entered
    double to_exposed_ms = 0;
    double to_idle_ms = 0;
    double rss_mb = 0;
};

struct Subject {
    const char* name;
    const char* program;
    std::map<std::string, std::string> environment;  // beside the probe's
    std::vector<Sample> samples;
};

// Without a display the programs run on Qt's offscreen platform.
std::map<std::string, std::string> child_environment(const Subject& subject, const std::filesystem::path& report_file)
{
    std::map<std::string, std::string> environment = subject.environment;
    environment["LD_PRELOAD"] = BENCH_STARTUP_PROBE;
    environment["TALVENIR_STARTUP_REPORT"] = report_file.string();
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        environment["QT_QPA_PLATFORM"] = "offscreen";
    return environment;
}

std::string platform_in_use()
{
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"))
        return platform;
    if (const char* display = std::getenv("DISPLAY"))
        return std::string("xcb on display ") + display;
    return "offscreen";
}

// One start in a fresh working folder that holds only the images the program reads.
std::optional<Sample> start_once(const Subject& subject, const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir);
    std::filesystem::create_directory_symlink(BENCH_ASSETS, dir / "assets");
    const std::filesystem::path report_file = dir / "startup.txt";
    const double spawned_at = bench::monotonic_seconds();
    test_support::ChildProcess child(
        subject.program, {},
        {.environment = child_environment(subject, report_file), .working_dir = dir, .output = dir / "output.txt"});
    const int exit_code = child.wait();
    const auto report = bench::read_report(report_file);
    const auto application = bench::number(report, "application_made");
    const auto exposed = bench::number(report, "exposed");
    const auto idle = bench::number(report, "idle");
    const auto rss_kb = bench::number(report, "rss_kb");
    if (exit_code != 0 || !application || !exposed || !idle || !rss_kb) {
        std::cerr << subject.name << " did not report its start (exit " << exit_code << "):\n" << child.output();
        return std::nullopt;
    }
    const auto since_start_ms = [spawned_at](double at) { return (at - spawned_at) * 1000; };
    return Sample{since_start_ms(*application), since_start_ms(*exposed), since_start_ms(*idle), *rss_kb / 1024};
}

template <typename Field>
double median_of(const Subject& subject, Field field)
{
    std::vector<double> values;
    for (const Sample& sample : subject.samples)
        values.push_back(sample.*field);
    return bench::median(values);
}

Sample medians(const Subject& subject)
{
    return Sample{median_of(subject, &Sample::to_application_ms), median_of(subject, &Sample::to_exposed_ms),
                  median_of(subject, &Sample::to_idle_ms), median_of(subject, &Sample::rss_mb)};
}

void print_row(const std::string& name, const Sample& values, int decimals)
{
    std::cout << "| " << name << " | " << bench::fixed(values.to_application_ms, decimals) << " | "
              << bench::fixed(values.to_exposed_ms, decimals) << " | " << bench::fixed(values.to_idle_ms, decimals)
              << " | " << bench::fixed(values.rss_mb, decimals == 0 ? 1 : decimals) << " |\n";
}

// The program's medians, each yardstick's, then the program's ratio to each yardstick.
void print_table(const Subject& program, const std::vector<Subject>& yardsticks)
{
    const Sample of_program = medians(program);
    std::cout << "Platform: " << platform_in_use() << "; " << program.samples.size()
              << " runs each, taken in turns, medians.\n\n"
              << "| | start to QApplication made, ms | start to window exposed, ms | start to event loop idle, ms | "
                 "resident memory then, MB |\n"
              << "|---|---:|---:|---:|---:|\n";
    print_row(program.name, of_program, 0);
    for (const Subject& yardstick : yardsticks)
        print_row(yardstick.name, medians(yardstick), 0);
    for (const Subject& yardstick : yardsticks) {
        const Sample of_yardstick = medians(yardstick);
        print_row(std::string("ratio program / ") + yardstick.name,
                  {of_program.to_application_ms / of_yardstick.to_application_ms,
                   of_program.to_exposed_ms / of_yardstick.to_exposed_ms,
                   of_program.to_idle_ms / of_yardstick.to_idle_ms, of_program.rss_mb / of_yardstick.rss_mb},
                  2);
    }
}

std::optional<int> runs_from(int argc, char** argv)
{
    if (argc == 1)
        return 15;
    if (argc != 3 || std::string(argv[1]) != "--runs")
        return std::nullopt;
    const int runs = std::atoi(argv[2]);
    return runs > 0 ? std::optional<int>(runs) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto runs = runs_from(argc, argv);
    if (!runs) {
        std::cerr << "usage: " << argv[0] << " [--runs N]   (default 15 runs of each, after one warm-up run)\n";
        return 2;
    }
    test_support::ScratchDir scratch("talvenir-bench");
    // The program itself keeps the xcb platform from loading the OpenGL drivers; a bare window
    // loads them unless told not to, so it is measured both ways.
    std::vector<Subject> subjects{
        {"Talvenir", BENCH_PROGRAM, {}, {}},
        {"bare QMainWindow", BENCH_BARE_WINDOW, {}, {}},
        {"bare QMainWindow without OpenGL drivers", BENCH_BARE_WINDOW, {{"QT_XCB_GL_INTEGRATION", "none"}}, {}},
    };
    // The first run of each fills the system's caches (fonts, libraries) and is not counted.
    for (int run = -1; run < *runs; ++run)
        for (std::size_t which = 0; which < subjects.size(); ++which) {
            Subject& subject = subjects[which];
            const auto sample =
                start_once(subject, scratch.path() / (std::to_string(which) + "-" + std::to_string(run + 1)));
            if (!sample)
                return 1;
            if (run >= 0)
                subject.samples.push_back(*sample);
        }
    print_table(subjects.front(), {subjects.begin() + 1, subjects.end()});
    return 0;
}
