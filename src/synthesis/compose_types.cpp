#include "compose_types.h"

#include "build_settings.h"

namespace synthesis {

ClientConfig ClientConfig::from_build_settings()
{
    ClientConfig config;
    config.gateway_host = build_settings::gateway_host;
    config.meta_host = build_settings::meta_host;
    config.probe_url = build_settings::probe_url;
    config.notify_url = build_settings::notify_url;
    config.http.ca_file = build_settings::local_ca_file;
    return config;
}

}  // namespace synthesis
