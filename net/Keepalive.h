#pragma once

namespace yv {

struct KeepaliveSettings {
    int idle_seconds;      // silence before the first probe
    int interval_seconds;  // between probes
    int probes;            // unanswered probes before the peer counts as gone
};

// Turns TCP keepalive on for the socket `fd`. Returns 0, or the 1-based step that failed
// (1 SO_KEEPALIVE, 2 TCP_KEEPIDLE, 3 TCP_KEEPINTVL, 4 TCP_KEEPCNT).
int set_keepalive(int fd, const KeepaliveSettings& settings);

}  // namespace yv
