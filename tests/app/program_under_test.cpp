// The program as the command-line tests run it: the real entry, pointed at the stand-in that the
// test started. Only this copy reads these variables; the real program never does.
#include <cstdlib>
#include <string>

#include "program.h"

namespace {

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

int main(int argc, char* argv[])
{
    synthesis::ClientConfig config;
    config.gateway_host = variable("TALVENIR_TEST_GATEWAY");
    config.meta_host = variable("TALVENIR_TEST_GATEWAY");  // the stand-in answers CreateToken too
    config.probe_url = variable("TALVENIR_TEST_PROBE_URL");
    config.notify_url = "http://127.0.0.1/notify";
    config.http.ca_file = variable("TALVENIR_TEST_CA_FILE");
    config.http.connect_timeout_s = 5;
    config.poll_interval = std::chrono::milliseconds(50);
    return run_talvenir(argc, argv, config);
}
