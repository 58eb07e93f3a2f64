/*
 * Keeps one record per peer key: its open connections, a token bucket for new arrivals, one for
 * log lines, and counters of what was refused or left out. A caller asks admit() before keeping a
 * connection, then reports opened() and closed(); may_log() gates each log line. find() creates
 * records on first mention, sweep() writes due summaries and erases records with nothing left to
 * track, and flush() writes every pending summary.
 */
#include "Peers.h"

#include <algorithm>
#include <string>

#include "Logging.h"

namespace yv::server {
namespace {

using namespace std::chrono_literals;

// A peer's log lines: a few a second, after a burst.
constexpr double LINE_RATE = 5;
constexpr double LINE_BURST = 20;
// What was left out of the log is told at most this often per peer.
constexpr auto SUMMARY_INTERVAL = 1min;
// Past this many peers the idle ones are told of and forgotten at once.
constexpr size_t MAX_PEERS = 16384;

// Twice the per-second rate, at least one: a rate of 0.2 gives a burst of 1, a rate of 3 a burst
// of 6.
double arrival_burst(double rate) { return std::max(2 * rate, 1.0); }

}  // namespace

Peers::Peer& Peers::find(const PeerKey& key, const ConnectionLimits* limits) {
    auto it = peers.find(key);
    if (it != peers.end()) return it->second;
    // Without limits (from opened or may_log) the arrival bucket is constructed with 1 instead of
    // the burst the limits give.
    const double burst = limits ? arrival_burst(limits->max_connections_per_second) : 1;
    return peers.emplace(key, Peer{0, TokenBucket(burst), TokenBucket(LINE_BURST)}).first->second;
}

size_t Peers::connections_of(const PeerKey& key) const {
    const auto it = peers.find(key);
    return it == peers.end() ? 0 : it->second.connections;
}

Peers::Admission Peers::admit(const PeerKey& key, const ConnectionLimits& limits, Clock::time_point now) {
    Peer& peer = find(key, &limits);
    const double rate = limits.max_connections_per_second;
    // A cap of 0 means no cap; the cap is checked before the rate, so a refusal over the cap takes
    // no arrival token.
    if (limits.max_connections_per_peer != 0 && peer.connections >= limits.max_connections_per_peer) {
        start_untold(peer, now);
        ++peer.over_cap;
        return Admission::over_cap;
    }
    // A rate of 0 or below turns the rate check off.
    if (rate > 0 && !peer.arrivals.try_take(1, now, rate, arrival_burst(rate))) {
        start_untold(peer, now);
        ++peer.over_rate;
        return Admission::over_rate;
    }
    // Admission does not count the connection; opened() must follow once it is kept.
    return Admission::admitted;
}

// Creates the record when missing, so no prior admit is needed.
void Peers::opened(const PeerKey& key) { ++find(key, nullptr).connections; }

void Peers::closed(const PeerKey& key) {
    const auto it = peers.find(key);
    // Never goes below zero, and an unknown key creates no record here.
    if (it != peers.end() && it->second.connections > 0) --it->second.connections;
}

bool Peers::may_log(const PeerKey& key, Clock::time_point now, bool announces) {
    Peer& peer = find(key, nullptr);
    // Five lines a second after a burst of 20; a line past that is counted instead of written.
    if (peer.lines.try_take(1, now, LINE_RATE, LINE_BURST)) return true;
    start_untold(peer, now);
    ++peer.folded_lines;
    // Every folded line adds to the line count; only those announcing a connection add to the
    // connection count.
    if (announces) ++peer.folded_connections;
    return false;
}

// Sets the window's start only when nothing was pending, so later events keep the first start.
void Peers::start_untold(Peer& peer, Clock::time_point now) {
    if (!peer.untold()) peer.first_untold = now;
}

void Peers::sweep(const ConnectionLimits& limits, Clock::time_point now) {
    const double rate = limits.max_connections_per_second;
    for (auto it = peers.begin(); it != peers.end();) {
        auto& [key, peer] = *it;
        // A summary is due a minute after the first untold event, not the last.
        if (peer.untold() && now - peer.first_untold >= SUMMARY_INTERVAL) summarise(key, peer, now);
        // Forgotten once a new entry would be no different.
        const bool forgotten =
            peer.connections == 0 && !peer.untold() &&
            peer.lines.available(now, LINE_RATE, LINE_BURST) >= LINE_BURST &&
            (rate <= 0 || peer.arrivals.available(now, rate, arrival_burst(rate)) >= arrival_burst(rate));
        // Without a rate limit the arrival bucket is not consulted; erase returns the next
        // element, so none is skipped.
        it = forgotten ? peers.erase(it) : std::next(it);
    }
    // Over 16384 records the loop stops at 12288, three quarters; records with connections stay,
    // so more may remain.
    if (peers.size() <= MAX_PEERS) return;
    // A crowd of addresses: those without connections go, told of first.
    for (auto it = peers.begin(); it != peers.end() && peers.size() > MAX_PEERS * 3 / 4;) {
        if (it->second.connections != 0) {
            ++it;
            continue;
        }
        if (it->second.untold()) summarise(it->first, it->second, now);
        it = peers.erase(it);
    }
}

// Writes summaries regardless of age and erases no record.
void Peers::flush(Clock::time_point now) {
    for (auto& [key, peer] : peers)
        if (peer.untold()) summarise(key, peer, now);
}

// "... and 14000 more connections from 192.0.2.7 in the last 60 s: 28002 lines about them
// left out of the log, 13990 refused over max_connections_per_second".
void Peers::summarise(const PeerKey& key, Peer& peer, Clock::time_point now) {
    // In the example above, 10 folded announcing lines plus 13990 refusals give 14000.
    const uint64_t connections = peer.folded_connections + peer.over_rate + peer.over_cap;
    // Whole seconds since the window began, truncated.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - peer.first_untold).count();
    std::string details;
    // Zero counts are skipped and the rest joined by commas: lines, over rate, then over cap.
    auto add = [&](uint64_t n, const char* what) {
        if (n == 0) return;
        if (!details.empty()) details += ", ";
        details += std::to_string(n) + what;
    };
    add(peer.folded_lines, " lines about them left out of the log");
    add(peer.over_rate, " refused over max_connections_per_second");
    add(peer.over_cap, " refused over max_connections_per_peer");
    BOOST_LOG_TRIVIAL(info) << "[net] ... and " << connections << " more connections from " << key.to_string()
                            << " in the last " << seconds << " s: " << details;
    // Zeroing the counters makes untold() false, so the next event opens a new window.
    peer.folded_connections = peer.folded_lines = peer.over_rate = peer.over_cap = 0;
}

}  // namespace yv::server
