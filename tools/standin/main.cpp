// Runs the stand-in service until SIGINT or SIGTERM, for trying the client by hand.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "fault_option.h"
#include "stand_in_service.h"

namespace {

struct CommandLine {
    int port = 8443;
    std::filesystem::path dir = "standin-pki";
    long first_byte_ms = 0;
    long body_rate = 0;
    long task_ms = 0;
    long token_lifetime_s = 24L * 3600;
    long round_trip_ms = 0;
    long max_concurrent = 2;
    long short_text_limit = 300;
    std::vector<standin::StepFault> faults;
    bool help = false;
};

void print_usage(std::ostream& out, const char* program)
{
    out << "usage: " << program << " [--port N] [--dir DIR] [--first-byte-ms N] [--body-rate N] [--task-ms N]"
        << " [--token-lifetime-s N] [--round-trip-ms N] [--max-concurrent N] [--short-text-limit N]"
        << " [--fault STEP:KIND:N]... [--help]\n"
        << "  --port N           port on 127.0.0.1 to listen on, 0 for a free one (default 8443)\n"
        << "  --dir DIR          where the certificates are kept; made when missing (default ./standin-pki)\n"
        << "  --first-byte-ms N  wait N ms before answering the service's requests (default 0)\n"
        << "  --body-rate N      send answer bodies at N bytes per second at most (default 0: no limit)\n"
        << "  --task-ms N        a long-text task runs for at least N ms after its submission (default 0)\n"
        << "  --token-lifetime-s N  tokens made by CreateToken expire N s after (default 86400)\n"
        << "  --round-trip-ms N  the path's round trip: handshakes wait two, every answer one more (default 0)\n"
        << "  --max-concurrent N  syntheses of one appkey in flight at once; more get 40000005 (default 2)\n"
        << "  --short-text-limit N  a short text is spoken no further than N characters, 0 for all (default 300)\n"
        << "  --fault STEP:KIND:N  the first N requests of STEP meet KIND (N 0: every one); repeatable,\n"
        << "                     faults of one step are met in the order given\n"
        << "  --help             this text\n"
        << "steps:";
    for (const auto& [name, step] : standin::step_names())
        out << " " << name;
    out << "\nkinds:\n";
    for (const auto& [name, effect] : standin::fault_option_kinds())
        out << "  " << name << "  " << effect << "\n";
}

// A whole decimal number from `lowest` to `highest`, or nothing.
std::optional<long> number_in(const std::string& text, long lowest, long highest)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

std::optional<CommandLine> parse(int argc, char** argv)
{
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help") {
            line.help = true;
            continue;
        }
        if (i + 1 >= argc)
            return std::nullopt;
        const std::string value = argv[++i];
        constexpr long day_ms = 24L * 3600 * 1000;
        std::optional<long> number;
        if (option == "--dir") {
            line.dir = value;
            continue;
        }
        if (option == "--fault") {
            const auto fault = standin::parse_fault_option(value);
            if (!fault)
                return std::nullopt;
            line.faults.push_back(*fault);
            continue;
        }
        if (option == "--port" && (number = number_in(value, 0, 65535))) {
            line.port = static_cast<int>(*number);
        } else if (option == "--first-byte-ms" && (number = number_in(value, 0, day_ms))) {
            line.first_byte_ms = *number;
        } else if (option == "--body-rate" && (number = number_in(value, 0, LONG_MAX))) {
            line.body_rate = *number;
        } else if (option == "--task-ms" && (number = number_in(value, 0, day_ms))) {
            line.task_ms = *number;
        } else if (option == "--token-lifetime-s" && (number = number_in(value, 0, 365L * 24 * 3600))) {
            line.token_lifetime_s = *number;
        } else if (option == "--round-trip-ms" && (number = number_in(value, 0, day_ms))) {
            line.round_trip_ms = *number;
        } else if (option == "--max-concurrent" && (number = number_in(value, 1, 100000))) {
            line.max_concurrent = *number;
        } else if (option == "--short-text-limit" && (number = number_in(value, 0, LONG_MAX))) {
            line.short_text_limit = *number;
        } else {
            return std::nullopt;
        }
    }
    return line;
}

// Certificates made on an earlier run are kept, so a client that trusts the CA once keeps working.
standin::Pki pki_in(const std::filesystem::path& dir)
{
    standin::Pki existing{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem", dir / "ca-hashed"};
    for (const auto& file : {existing.ca_cert, existing.server_cert, existing.server_key, existing.ca_folder})
        if (!std::filesystem::exists(file))
            return standin::make_pki(dir);
    return existing;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto line = parse(argc, argv);
    if (!line) {
        print_usage(std::cerr, argv[0]);
        return 2;
    }
    if (line->help) {
        print_usage(std::cout, argv[0]);
        return 0;
    }
    // Blocked before any thread starts, so every thread inherits the mask and sigwait gets them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    standin::Pki pki;
    try {
        pki = pki_in(line->dir);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    standin::Options options;
    options.server_cert = pki.server_cert;
    options.server_key = pki.server_key;
    options.first_byte_latency = std::chrono::milliseconds(line->first_byte_ms);
    options.body_bytes_per_second = static_cast<std::size_t>(line->body_rate);
    options.long_task_duration = std::chrono::milliseconds(line->task_ms);
    options.token_lifetime = std::chrono::seconds(line->token_lifetime_s);
    options.round_trip = std::chrono::milliseconds(line->round_trip_ms);
    options.max_in_flight_per_appkey = static_cast<int>(line->max_concurrent);
    options.short_text_limit = static_cast<std::size_t>(line->short_text_limit);
    options.log_sink = [](const std::string& line) { std::clog << line << std::endl; };
    standin::Service service(options);
    for (const auto& [step, fault] : line->faults)
        service.add_fault(step, fault);
    if (service.start(line->port) == 0) {
        std::cerr << "cannot listen on 127.0.0.1:" << line->port << "\n";
        return 1;
    }
    std::cout << "CA certificate: " << std::filesystem::absolute(pki.ca_cert).string() << "\n"
              << "gateway host:   " << service.host() << "\n"
              << "appkey:         " << *options.appkeys.begin() << "\n"
              << "token:          " << *options.tokens.begin() << "\n"
              << "meta host:      " << service.host() << "\n"
              << "AccessKey:      " << options.access_keys.begin()->first << " / "
              << options.access_keys.begin()->second << "\n"
              << "serving until SIGINT or SIGTERM" << std::endl;
    int received = 0;
    sigwait(&stop_signals, &received);
    service.stop();
    return 0;
}
