// Runs the stand-in service until SIGINT or SIGTERM, for trying the client by hand.
#include <signal.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "stand_in_service.h"

namespace {

struct CommandLine {
    int port = 8443;
    std::filesystem::path dir = "standin-pki";
};

void print_usage(const char* program) {
    std::cerr << "usage: " << program << " [--port N] [--dir DIR]\n"
              << "  --port N   port on 127.0.0.1 to listen on (default 8443)\n"
              << "  --dir DIR  where the certificates are kept; made when missing (default ./standin-pki)\n";
}

std::optional<CommandLine> parse(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string value = argv[++i];
        if (option == "--port") {
            char* end = nullptr;
            const long port = std::strtol(value.c_str(), &end, 10);
            if (*end != '\0' || port <= 0 || port > 65535) return std::nullopt;
            line.port = static_cast<int>(port);
        } else if (option == "--dir") {
            line.dir = value;
        } else {
            return std::nullopt;
        }
    }
    return line;
}

// Certificates made on an earlier run are kept, so a client that trusts the CA once keeps working.
standin::Pki pki_in(const std::filesystem::path& dir) {
    standin::Pki existing{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
    for (const auto& file : {existing.ca_cert, existing.server_cert, existing.server_key})
        if (!std::filesystem::exists(file)) return standin::make_pki(dir);
    return existing;
}

}  // namespace

int main(int argc, char** argv) {
    const auto line = parse(argc, argv);
    if (!line) {
        print_usage(argv[0]);
        return 2;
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
    standin::Service service(options);
    if (service.start(line->port) == 0) {
        std::cerr << "cannot listen on 127.0.0.1:" << line->port << "\n";
        return 1;
    }
    std::cout << "CA certificate: " << std::filesystem::absolute(pki.ca_cert).string() << "\n"
              << "gateway host:   " << service.host() << "\n"
              << "appkey:         " << *options.appkeys.begin() << "\n"
              << "token:          " << *options.tokens.begin() << "\n"
              << "serving until SIGINT or SIGTERM" << std::endl;
    int received = 0;
    sigwait(&stop_signals, &received);
    service.stop();
    return 0;
}
