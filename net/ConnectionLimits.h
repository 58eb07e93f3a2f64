#pragma once

#include <chrono>
#include <cstddef>

namespace yv::server {

// What the server allows one connection and one peer, from the settings of the same names.
struct ConnectionLimits {
    using Duration = std::chrono::steady_clock::duration;

    // Bytes queued for a client that does not read: over the hard limit it is dropped at
    // once, over the soft limit when it stays there for output_soft_time.
    size_t output_hard_limit = 32u << 20;
    size_t output_soft_limit = 8u << 20;
    Duration output_soft_time = std::chrono::seconds(20);
    // A write that makes no progress for this long ends the connection.
    Duration write_timeout = std::chrono::seconds(60);
    // A frame that has started must be complete within this time.
    Duration read_timeout = std::chrono::seconds(30);
    // A new connection must send its PLAYER_JOIN within this time.
    Duration join_timeout = std::chrono::seconds(30);
    // Connections past this many are accepted and closed at once.
    size_t max_clients = 1000;
    // Connections from one peer (see PeerKey) past this many are accepted and closed at
    // once; 0: no limit.
    size_t max_connections_per_peer = 16;
    // New connections one peer may open a second, with a burst of two seconds' worth;
    // those over it are closed at once. 0: no limit.
    double max_connections_per_second = 10;

    // The limits as the configuration sets them now.
    static ConnectionLimits from_config();
};

}  // namespace yv::server
