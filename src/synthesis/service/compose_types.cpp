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

std::string describe_missing(const std::vector<std::size_t>& missing)
{
    std::string runs;
    for (std::size_t first = 0; first < missing.size();) {
        std::size_t last = first;
        while (last + 1 < missing.size() && missing[last + 1] == missing[last] + 1)
            ++last;
        runs += (runs.empty() ? "" : "、") + std::to_string(missing[first]);
        if (last > first)
            runs += "–" + std::to_string(missing[last]);
        first = last + 1;
    }
    return "缺少第 " + runs + " 段";
}

}  // namespace synthesis
