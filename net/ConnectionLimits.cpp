#include "ConnectionLimits.h"

#include "Config.h"

namespace yv::server {
namespace {

ConnectionLimits::Duration seconds_setting(const char* key, ConnectionLimits::Duration fallback) {
    if (!config.contains(key)) return fallback;
    return std::chrono::duration_cast<ConnectionLimits::Duration>(
        std::chrono::duration<double>(config[key].get<double>()));
}

size_t count_setting(const char* key, size_t fallback) {
    return config.contains(key) ? config[key].get<size_t>() : fallback;
}

}  // namespace

ConnectionLimits ConnectionLimits::from_config() {
    ConnectionLimits defaults;
    ConnectionLimits limits;
    limits.output_hard_limit = count_setting("output_hard_limit", defaults.output_hard_limit);
    limits.output_soft_limit = count_setting("output_soft_limit", defaults.output_soft_limit);
    limits.output_soft_time = seconds_setting("output_soft_seconds", defaults.output_soft_time);
    limits.write_timeout = seconds_setting("write_timeout", defaults.write_timeout);
    limits.read_timeout = seconds_setting("read_timeout", defaults.read_timeout);
    limits.join_timeout = seconds_setting("join_timeout", defaults.join_timeout);
    limits.max_clients = count_setting("max_clients", defaults.max_clients);
    limits.max_connections_per_peer = count_setting("max_connections_per_peer", defaults.max_connections_per_peer);
    limits.max_connections_per_second = config.contains("max_connections_per_second")
                                            ? config["max_connections_per_second"].get<double>()
                                            : defaults.max_connections_per_second;
    return limits;
}

}  // namespace yv::server
