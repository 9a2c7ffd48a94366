#include "service_fixture.h"

#include <stdexcept>

namespace test_support {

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
