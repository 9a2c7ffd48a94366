#include "service_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace test_support {

TempWorkDir::TempWorkDir() : previous_(std::filesystem::current_path())
{
    std::string pattern = (std::filesystem::temp_directory_path() / "talvenir-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a directory from " + pattern);
    path_ = pattern;
    std::filesystem::current_path(path_);
}

TempWorkDir::~TempWorkDir()
{
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

LiveService::LiveService(const std::filesystem::path& pki_dir, standin::Options options)
    : pki_(standin::make_pki(pki_dir)), service_(with_certificates(std::move(options), pki_))
{
    if (service_.start() == 0)
        throw std::runtime_error("the stand-in service could not listen on 127.0.0.1");
}

standin::Options LiveService::with_certificates(standin::Options options, const standin::Pki& pki)
{
    options.server_cert = pki.server_cert;
    options.server_key = pki.server_key;
    return options;
}

synthesis::ClientConfig LiveService::config() const
{
    synthesis::ClientConfig config;
    config.gateway_host = service_.host();
    config.meta_host = service_.host();
    config.probe_url = service_.base_url() + "/";
    config.notify_url = "http://127.0.0.1/notify";
    config.http.ca_file = pki_.ca_cert.string();
    config.http.connect_timeout_s = 5;
    config.poll_interval = std::chrono::milliseconds(50);
    config.retry.first_wait = std::chrono::milliseconds(20);  // 20, 40 and 80 ms instead of seconds
    return config;
}

}  // namespace test_support
