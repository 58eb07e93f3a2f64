#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "ConnectionLimits.h"
#include "PeerKey.h"
#include "TokenBucket.h"

namespace yv::server {

// The peers that hold connections or held some lately: how many each holds, how fast it
// opens new ones, and how much the log says about it. A peer's log lines past a few a
// second are left out and counted, as are the connections it was refused; one summary
// line a minute tells of them. Peers that matter no more are forgotten on the sweep, and
// never more than a few thousand idle ones are kept.
class Peers {
public:
    using Clock = std::chrono::steady_clock;

    enum class Admission { admitted, over_rate, over_cap };

    // Whether a new connection from `peer` may stay under `limits`; a refusal is counted.
    Admission admit(const PeerKey& peer, const ConnectionLimits& limits, Clock::time_point now);
    // A connection from `peer` was taken in, or has gone.
    void opened(const PeerKey& peer);
    void closed(const PeerKey& peer);

    // True when a line about `peer` may go to the log now; otherwise it is counted for the
    // summary, as a connection when the line `announces` one.
    bool may_log(const PeerKey& peer, Clock::time_point now, bool announces = false);

    // Writes the summaries that are due and forgets the peers that matter no more.
    void sweep(const ConnectionLimits& limits, Clock::time_point now);
    // Writes every summary that waits, due or not (when the server stops).
    void flush(Clock::time_point now);

    size_t size() const { return peers.size(); }
    size_t connections_of(const PeerKey& peer) const;

private:
    struct Peer {
        size_t connections = 0;
        TokenBucket arrivals;
        TokenBucket lines;
        // Since the last summary.
        uint64_t folded_connections = 0;
        uint64_t folded_lines = 0;
        uint64_t over_rate = 0;
        uint64_t over_cap = 0;
        Clock::time_point first_untold{};

        bool untold() const { return folded_lines + over_rate + over_cap > 0; }
    };

    Peer& find(const PeerKey& peer, const ConnectionLimits* limits);
    void start_untold(Peer& peer, Clock::time_point now);
    static void summarise(const PeerKey& key, Peer& peer, Clock::time_point now);

    std::unordered_map<PeerKey, Peer, PeerKeyHash> peers;
};

}  // namespace yv::server
