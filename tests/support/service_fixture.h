// Shared by the tests: the stand-in service running on loopback with a CA made for this run, plus
// a client configuration that trusts it; and, through scratch.h, a private working directory.
#pragma once

#include <filesystem>
#include <string>

#include "compose_types.h"
#include "scratch.h"
#include "stand_in_service.h"

namespace test_support {

// The stand-in, started on a free port with certificates made under `pki_dir`.
class LiveService {
public:
    explicit LiveService(const std::filesystem::path& pki_dir, standin::Options options = {});
    standin::Service& service() { return service_; }
    const standin::Pki& pki() const { return pki_; }
    // Gateway and probe page on the stand-in, its CA trusted, short waits between polls.
    synthesis::ClientConfig config() const;

private:
    static standin::Options with_certificates(standin::Options options, const standin::Pki& pki);
    standin::Pki pki_;
    standin::Service service_;
};

}  // namespace test_support
