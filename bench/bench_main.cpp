// talvenir-bench: whole compositions through the synthesis client against the stand-in service
// shaped like the real one, then the throughput of the cutter, the percent-encoding and the
// long-text body writer. Prints Markdown tables; asserts nothing about time, but exits with 1
// when a composition does not succeed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "child_process.h"
#include "floors.h"
#include "process.h"
#include "sample_text.h"
#include "scratch.h"
#include "sentence_cutter.h"
#include "stand_in_service.h"
#include "stats.h"
#include "tts_records.h"
#include "voiceComposeByUrl.h"

namespace {

using bench::Seconds;

struct Settings {
    std::vector<std::size_t> sizes{299, 3000, 30000, 100000};
    std::vector<std::string> formats{"wav", "mp3"};
    std::vector<std::size_t> round_trips_ms{0, 30};
    bench::ServiceShape shape;  // its round trip is set for each pass
    std::size_t throughput_bytes = 10'000'000;
    int throughput_runs = 7;
    bool compositions = true;
};

void print_usage(const char* program)
{
    std::cerr << "usage: " << program << " [--smallest] [--sizes N,N,...] [--formats F,F,...] [--round-trips N,N,...]\n"
              << "       [--latency-ms N] [--body-rate N] [--task-ms N] [--throughput-mb N] [--throughput-only]\n"
              << "  --smallest         only the smallest text (299 code points): a quick smoke run\n"
              << "  --throughput-only  no compositions, only the throughput of the text functions\n"
              << "  --sizes N,...      text lengths in code points (default 299,3000,30000,100000)\n"
              << "  --formats F,...    audio formats asked for: wav, mp3, pcm (default wav,mp3)\n"
              << "  --round-trips N,...  round trips of the path in ms, one pass of every row each (default 0,30)\n"
              << "  --latency-ms N     the service's time to the first byte of every answer (default 300)\n"
              << "  --body-rate N      bytes per second of every answer body, 0 for no limit (default 4000000)\n"
              << "  --task-ms N        how long a long-text task runs (default 10000)\n"
              << "  --throughput-mb N  megabytes of text for the throughput runs (default 10)\n";
}

std::optional<unsigned long> whole_number(const std::string& text)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || text.front() == '-')
        return std::nullopt;
    return value;
}

std::vector<std::string> comma_list(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        items.push_back(item);
    return items;
}

// Whole numbers from `lowest` on, separated by commas; nothing when one is not, or none is given.
std::optional<std::vector<std::size_t>> number_list(const std::string& text, unsigned long lowest)
{
    std::vector<std::size_t> numbers;
    for (const std::string& item : comma_list(text)) {
        const auto value = whole_number(item);
        if (!value || *value < lowest)
            return std::nullopt;
        numbers.push_back(*value);
    }
    if (numbers.empty())
        return std::nullopt;
    return numbers;
}

std::optional<std::vector<std::string>> format_list(const std::string& text)
{
    const std::vector<std::string> formats = comma_list(text);
    const auto known = [](const std::string& format) { return format == "wav" || format == "mp3" || format == "pcm"; };
    if (formats.empty() || !std::all_of(formats.begin(), formats.end(), known))
        return std::nullopt;
    return formats;
}

template <typename Item>
bool apply_list(std::vector<Item>& setting, const std::optional<std::vector<Item>>& list)
{
    if (list)
        setting = *list;
    return list.has_value();
}

// Applies one option that takes a value; false when the option or the value is unknown.
bool apply_option(Settings& settings, const std::string& option, const std::string& value)
{
    if (option == "--sizes")
        return apply_list(settings.sizes, number_list(value, 1));
    if (option == "--round-trips")
        return apply_list(settings.round_trips_ms, number_list(value, 0));
    if (option == "--formats")
        return apply_list(settings.formats, format_list(value));
    const auto number = whole_number(value);
    if (!number)
        return false;
    if (option == "--latency-ms")
        settings.shape.first_byte_latency = std::chrono::milliseconds(*number);
    else if (option == "--body-rate")
        settings.shape.body_bytes_per_second = static_cast<double>(*number);
    else if (option == "--task-ms")
        settings.shape.long_task_duration = std::chrono::milliseconds(*number);
    else if (option == "--throughput-mb" && *number > 0)
        settings.throughput_bytes = *number * 1'000'000;
    else
        return false;
    return true;
}

std::optional<Settings> parse(int argc, char** argv)
{
    Settings settings;
    // The client's own pacing, so that the floors follow the code.
    const synthesis::ClientConfig client = synthesis::ClientConfig::from_build_settings();
    settings.shape.chunk_wait = client.chunk_wait;
    settings.shape.poll_interval = client.poll_interval;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--smallest" || option == "--throughput-only") {
            if (option == "--smallest")
                settings.sizes = {299};
            else
                settings.compositions = false;
            continue;
        }
        if (i + 1 >= argc || !apply_option(settings, option, argv[++i]))
            return std::nullopt;
    }
    return settings;
}

struct Route {
    const char* name;
    const char* voice;
    bool long_text;
};
constexpr Route routes[] = {{"chunks", "Xiaoyun", false}, {"long text", "Aiyuan", true}};

struct Row {
    std::string route;
    std::string format;
    long round_trip_ms = 0;
    std::size_t code_points = 0;
    std::size_t syntheses = 0;  // chunks, or 1
    double wall = 0;
    bench::Floors floors;
    double cpu = 0;
    double peak_rss_mb = 0;
    double rss_before_mb = 0;
    std::size_t requests = 0;
    int peak_in_flight = 0;
    std::string result;
};

// Bytes of each audio file a composition saved under `audioFiles/`, in file order (the long-text
// route saves one, without a number); 0 for a file it did not save: the bodies of the downloads.
std::vector<std::size_t> saved_audio_sizes(const std::filesystem::path& row_dir, const Route& route, std::size_t files,
                                           const std::string& format)
{
    std::vector<std::size_t> sizes;
    for (std::size_t index = 0; index < files; ++index) {
        const std::string name = "BENCH_" + (route.long_text ? std::string() : std::to_string(index)) + "." + format;
        std::error_code error;
        const auto size = std::filesystem::file_size(row_dir / "audioFiles" / name, error);
        sizes.push_back(error ? 0 : static_cast<std::size_t>(size));
    }
    return sizes;
}

// How many audio files the route makes of `text`.
std::size_t files_for(const Route& route, const std::string& text)
{
    if (route.long_text || synthesis::code_points(text) < synthesis::short_text_limit)
        return 1;
    return synthesis::cut_text(text, synthesis::short_text_limit).size();
}

bench::Floors floors_for(const Route& route, const std::string& text, const std::vector<std::size_t>& audio_sizes,
                         const bench::ServiceShape& shape)
{
    // The token probe synthesizes 你好 without a format, which the service answers as pcm.
    const std::size_t token_probe = standin::Service::audio_for("你好", "pcm").size();
    if (route.long_text)
        return bench::long_text_floors(audio_sizes.front(), token_probe, shape);
    if (synthesis::code_points(text) < synthesis::short_text_limit)
        return bench::short_text_floors(audio_sizes.front(), token_probe, shape);
    return bench::chunk_floors(audio_sizes, token_probe, shape);
}

// What the rows of one pass run against.
struct Setup {
    bench::ServiceShape shape;
    std::filesystem::path dir;
    // The program trusts the system's hashed CA folder, where OpenSSL reads only the certificate a
    // handshake needs; the client trusts the stand-in's CA the same way, so its CPU is the program's.
    std::filesystem::path ca_folder;
    standin::Service& service;
};

// The composition's outcome, or why the client gave none.
std::string result_of(int exit_code, const std::map<std::string, std::string>& report)
{
    const auto result = report.find("result");
    if (exit_code != 0 || result == report.end())
        return "client failed (exit " + std::to_string(exit_code) + ")";
    if (result->second == synthesis::result::success || !report.count("reason"))
        return result->second;
    return result->second + ": " + report.at("reason");
}

Row run_row(Setup& setup, const Route& route, const std::string& format, std::size_t code_points)
{
    const std::string text = test_support::chinese_text(code_points);
    const std::filesystem::path row_dir = setup.dir / "row";
    std::filesystem::remove_all(row_dir);
    std::filesystem::create_directories(row_dir);
    test_support::write_file(row_dir / "text.txt", text);
    setup.service.clear_requests();

    test_support::ChildProcess child(
        BENCH_COMPOSE_PROGRAM, {row_dir.string(), setup.service.host(), setup.ca_folder.string(), route.voice, format},
        {.working_dir = row_dir, .output = row_dir / "output.txt"});
    const int exit_code = child.wait();
    const auto report = bench::read_report(row_dir / "report.txt");
    const std::size_t files = files_for(route, text);

    Row row;
    row.route = route.name;
    row.format = format;
    row.round_trip_ms = std::lround(setup.shape.round_trip.count() * 1000);
    row.code_points = code_points;
    row.syntheses = files;
    row.floors = floors_for(route, text, saved_audio_sizes(row_dir, route, files, format), setup.shape);
    row.wall = bench::number(report, "wall_s").value_or(0);
    row.cpu = bench::number(report, "user_s").value_or(0) + bench::number(report, "system_s").value_or(0);
    row.peak_rss_mb = bench::number(report, "peak_rss_kb").value_or(0) / 1024;
    row.rss_before_mb = bench::number(report, "rss_before_kb").value_or(0) / 1024;
    row.requests = setup.service.requests().size();
    row.peak_in_flight = setup.service.peak_in_flight();
    row.result = result_of(exit_code, report);
    std::filesystem::remove_all(row_dir);
    return row;
}

void print_settings(const Settings& settings)
{
    const auto& shape = settings.shape;
    std::cout << "Service: " << bench::fixed(shape.first_byte_latency.count() * 1000, 0)
              << " ms to the first byte of every answer, bodies at "
              << (shape.body_bytes_per_second > 0 ? bench::fixed(shape.body_bytes_per_second / 1e6, 2) + " MB/s"
                                                  : std::string("no limit"))
              << ", at most 2 syntheses in flight per appkey, long-text task "
              << bench::fixed(shape.long_task_duration.count(), 1) << " s; client waits "
              << bench::fixed(shape.chunk_wait.count(), 1) << " s before each chunk, polls every "
              << bench::fixed(shape.poll_interval.count(), 1)
              << " s; a new connection costs two round trips, every answer one more; the client trusts the "
                 "stand-in's CA through a hashed CA folder.\n\n";
}

void print_rows(const std::vector<Row>& rows)
{
    std::cout
        << "| route | format | round trip ms | code points | syntheses | wall s | service floor s | "
           "design floor s | wall/design | wall/service | client CPU s | CPU/wall | RSS before MB | peak RSS MB | "
           "requests | in flight | result |\n"
        << "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
    for (const Row& row : rows) {
        const double service = row.floors.service.count();
        const double design = row.floors.design.count();
        std::cout << "| " << row.route << " | " << row.format << " | " << row.round_trip_ms << " | " << row.code_points
                  << " | " << row.syntheses << " | " << bench::fixed(row.wall, 2) << " | " << bench::fixed(service, 2)
                  << " | " << bench::fixed(design, 2) << " | " << bench::fixed(row.wall / design, 3) << " | "
                  << bench::fixed(row.wall / service, 2) << " | " << bench::fixed(row.cpu, 3) << " | "
                  << bench::fixed(100 * row.cpu / row.wall, 2) << " % | " << bench::fixed(row.rss_before_mb, 1) << " | "
                  << bench::fixed(row.peak_rss_mb, 1) << " | " << row.requests << " | " << row.peak_in_flight << " | "
                  << row.result << " |\n";
    }
    std::cout << "\n";
}

// Median megabytes (10^6 bytes) of input per second over `runs` runs of `work`.
template <typename Work>
double megabytes_per_second(std::size_t bytes, int runs, Work&& work)
{
    std::vector<double> rates;
    for (int run = 0; run < runs; ++run) {
        const auto started = std::chrono::steady_clock::now();
        work();
        const Seconds took = std::chrono::steady_clock::now() - started;
        rates.push_back(static_cast<double>(bytes) / 1e6 / took.count());
    }
    return bench::median(rates);
}

void print_throughput(const Settings& settings)
{
    const std::string text = test_support::chinese_text(settings.throughput_bytes / 3);
    const synthesis::TtsBody body{{"demo-appkey", "demo-token"},
                                  synthesis::TtsContext{"BENCH_"},
                                  {false, "http://localhost/notify", {"Aiyuan", 16000, "wav", false, text}}};
    const auto body_json = body.tojson();
    std::size_t produced = 0;  // used, so that no work is optimized away

    const struct {
        const char* name;
        std::function<void()> work;
    } cases[] = {
        // What the machine does with the same bytes and no work at all: the ceiling of every row below.
        {"copying the text (`memcpy` into a fresh string)", [&] { produced += std::string(text).size(); }},
        {"`cut_text(text, 300)`", [&] { produced += synthesis::cut_text(text, 300).size(); }},
        {"`percent_encode(text)`", [&] { produced += synthesis::percent_encode(text).size(); }},
        {"`ascii_json_text` of a `TtsBody`'s `tojson()` already made",
         [&] { produced += synthesis::ascii_json_text(body_json).size(); }},
        {"the whole body: records, `tojson()`, `ascii_json_text`",
         [&] {
             const synthesis::TtsRequest request{"Aiyuan", 16000, "wav", false, text};
             const synthesis::TtsPayload payload{false, "http://localhost/notify", request};
             const synthesis::TtsBody whole{{"demo-appkey", "demo-token"}, synthesis::TtsContext{"BENCH_"}, payload};
             produced += synthesis::ascii_json_text(whole.tojson()).size();
         }},
    };
    std::cout << "| on " << bench::fixed(static_cast<double>(text.size()) / 1e6, 1)
              << " MB of Chinese text | MB/s (median of " << settings.throughput_runs << ") |\n|---|---:|\n";
    for (const auto& c : cases)
        std::cout << "| " << c.name << " | "
                  << bench::fixed(megabytes_per_second(text.size(), settings.throughput_runs, c.work), 0) << " |\n";
    std::cout << "\n";
    if (produced == 0)
        std::cout << "(nothing was produced)\n";
}

std::chrono::milliseconds whole_ms(Seconds time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time);
}

standin::Options shaped_service(const bench::ServiceShape& shape, const standin::Pki& pki)
{
    standin::Options options;
    options.server_cert = pki.server_cert;
    options.server_key = pki.server_key;
    options.first_byte_latency = whole_ms(shape.first_byte_latency);
    options.body_bytes_per_second = static_cast<std::size_t>(shape.body_bytes_per_second);
    options.long_task_duration = whole_ms(shape.long_task_duration);
    options.round_trip = whole_ms(shape.round_trip);
    options.running_polls = 0;  // the task's duration alone decides
    return options;
}

// Every row with one round trip, against a stand-in of its own; false when it could not listen.
bool run_pass(const Settings& settings, std::size_t round_trip_ms, const std::filesystem::path& dir,
              const standin::Pki& pki, std::vector<Row>& rows)
{
    bench::ServiceShape shape = settings.shape;
    shape.round_trip = std::chrono::milliseconds(round_trip_ms);
    standin::Service service(shaped_service(shape, pki));
    if (service.start() == 0) {
        std::cerr << "the stand-in service could not listen on 127.0.0.1\n";
        return false;
    }
    Setup setup{shape, dir, pki.ca_folder, service};
    for (const std::string& format : settings.formats)
        for (const Route& route : routes)
            for (const std::size_t size : settings.sizes) {
                std::cerr << "composing " << size << " code points, " << route.name << ", " << format << ", "
                          << round_trip_ms << " ms round trip ..." << std::endl;
                rows.push_back(run_row(setup, route, format, size));
            }
    return true;
}

bool all_succeeded(const std::vector<Row>& rows)
{
    return std::all_of(rows.begin(), rows.end(),
                       [](const Row& row) { return row.result == synthesis::result::success; });
}

}  // namespace

int main(int argc, char** argv)
{
    const auto settings = parse(argc, argv);
    if (!settings) {
        print_usage(argv[0]);
        return 2;
    }
    test_support::ScratchDir scratch("talvenir-bench");
    const standin::Pki pki = standin::make_pki(scratch.path() / "pki");

    bool succeeded = true;
    if (settings->compositions) {
        print_settings(*settings);
        std::vector<Row> rows;
        for (const std::size_t round_trip_ms : settings->round_trips_ms)
            succeeded = run_pass(*settings, round_trip_ms, scratch.path(), pki, rows) && succeeded;
        print_rows(rows);
        succeeded = succeeded && all_succeeded(rows);
    }
    print_throughput(*settings);
    return succeeded ? 0 : 1;
}
