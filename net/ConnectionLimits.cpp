/*
 * Builds the limits from the configuration, one setting per field, each falling back to the member
 * default when its key is absent. The connection manager reads them at construction and again on
 * every sweep, so changed settings take effect within a sweep interval.
 */
#include "ConnectionLimits.h"

#include "Config.h"

namespace yv::server {
namespace {

// A timeout of 0 means none.
ConnectionLimits::Duration timeout_setting(const char* key, ConnectionLimits::Duration fallback) {
    const auto timeout = seconds_setting(key, fallback);
    // A setting of zero or below becomes the largest duration, so checks like `now - accepted_at >
    // join_timeout` never hold. For example, join_timeout 0 disables the join deadline.
    return timeout > ConnectionLimits::Duration::zero() ? timeout : ConnectionLimits::Duration::max();
}

}  // namespace

ConnectionLimits ConnectionLimits::from_config() {
    ConnectionLimits defaults;
    ConnectionLimits limits;
    limits.output_hard_limit = count_limit_setting("output_hard_limit", defaults.output_hard_limit);
    limits.output_soft_limit = count_limit_setting("output_soft_limit", defaults.output_soft_limit);
    limits.output_soft_time = seconds_setting("output_soft_seconds", defaults.output_soft_time);
    limits.write_timeout = timeout_setting("write_timeout", defaults.write_timeout);
    limits.read_timeout = timeout_setting("read_timeout", defaults.read_timeout);
    limits.join_timeout = timeout_setting("join_timeout", defaults.join_timeout);
    limits.max_clients = count_limit_setting("max_clients", defaults.max_clients);
    limits.max_connections_per_peer =
        count_limit_setting("max_connections_per_peer", defaults.max_connections_per_peer);
    // Read as a double, so a fractional rate such as 0.5 is allowed.
    limits.max_connections_per_second = config.contains("max_connections_per_second")
                                            ? config["max_connections_per_second"].get<double>()
                                            : defaults.max_connections_per_second;
    return limits;
}

}  // namespace yv::server
