#pragma once

#include <chrono>
#include <optional>

namespace yv {

// When a client whose server went away tries again: after half a second, then twice as
// long each time up to ten seconds, and never after the time allowed since the loss.
class ReconnectSchedule {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration first_delay = std::chrono::milliseconds(500);
    static constexpr Clock::duration longest_delay = std::chrono::seconds(10);

    // `give_up_after` counts from the loss; zero means no attempt at all.
    explicit ReconnectSchedule(Clock::duration give_up_after) : give_up_after(give_up_after) {}

    // The connection was lost at `now`: the waits start over.
    void lost(Clock::time_point now);
    // When to try next, asked at the loss or when an attempt failed at `now`; nullopt once
    // the time allowed is up. The last attempt falls on the deadline itself.
    std::optional<Clock::time_point> next_attempt(Clock::time_point now);

private:
    Clock::duration give_up_after;
    Clock::time_point deadline;
    Clock::duration delay = first_delay;
};

// The time allowed for reconnecting, from the number of minutes the player set (anything
// but a number of zero or more counts as zero).
ReconnectSchedule::Clock::duration reconnect_allowance(double minutes);

}  // namespace yv
