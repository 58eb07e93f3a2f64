#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace yv {

// When a client whose server went away tries again. An outage starts at a loss and goes
// on through every session that fails before it stayed joined for `stable_after`: its
// waits keep growing (half a second, then twice as long each time up to ten seconds) and
// its deadline stays where the first loss put it, whatever the server answered in
// between. Each wait is stretched or shortened at random by up to `jitter`, so that the
// clients of a restarted server do not all come back in the same instant.
class ReconnectSchedule {
public:
    using Clock = std::chrono::steady_clock;
    // A number in [0, 1) at each call.
    using Random = std::function<double()>;
    static constexpr Clock::duration first_delay = std::chrono::milliseconds(500);
    static constexpr Clock::duration longest_delay = std::chrono::seconds(10);
    static constexpr double jitter = 0.25;
    static constexpr Clock::duration stable_after = std::chrono::seconds(30);

    explicit ReconnectSchedule(Random random) : random(std::move(random)) {}

    // The connection was lost at `now`. A new outage may try for `give_up_after` (zero
    // means no attempt at all); within one the allowance it started with stays.
    void lost(Clock::time_point now, Clock::duration give_up_after);
    // The server took us in at `now`.
    void joined(Clock::time_point now) { joined_at = now; }
    // When to try next, asked at the loss or when an attempt failed at `now`; nullopt once
    // the time allowed is up. The last attempt falls on the deadline itself.
    std::optional<Clock::time_point> next_attempt(Clock::time_point now);

    // The first loss of the outage, and when it ends.
    Clock::time_point outage_began() const { return began; }
    Clock::time_point deadline() const { return deadline_; }

private:
    Random random;
    bool in_outage = false;
    std::optional<Clock::time_point> joined_at;
    Clock::time_point began;
    Clock::time_point deadline_;
    Clock::duration delay = first_delay;
};

// Where an outage stands, told at each wait.
struct ReconnectWait {
    ReconnectSchedule::Clock::time_point next_attempt;
    ReconnectSchedule::Clock::time_point lost_at;
    ReconnectSchedule::Clock::time_point give_up_at;
};

// The time allowed for reconnecting, from the number of minutes the player set (anything
// but a number of zero or more counts as zero).
ReconnectSchedule::Clock::duration reconnect_allowance(double minutes);

}  // namespace yv
