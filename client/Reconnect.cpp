/*
 * Times reconnection attempts: lost() starts an outage with a deadline from the allowance and
 * resets the delay to its first value. next_attempt() then gives jittered, doubling waits until
 * the deadline, after which it gives none. reconnect_allowance turns the minutes setting into that
 * allowance.
 */
#include "Reconnect.h"

#include <algorithm>

namespace yv {

void ReconnectSchedule::lost(Clock::time_point now, Clock::duration give_up_after) {
    // Only a loss after a connection held for at least stable_after starts a new outage; a loss
    // sooner keeps the current outage's deadline and delay.
    const bool stable = joined_at && now - *joined_at >= stable_after;
    joined_at.reset();
    if (in_outage && !stable) return;
    in_outage = true;
    began = now;
    deadline_ = now + give_up_after;
    delay = first_delay;
}

std::optional<ReconnectSchedule::Clock::time_point> ReconnectSchedule::next_attempt(Clock::time_point now) {
    if (now >= deadline_) return std::nullopt;
    const double share = std::clamp(random(), 0.0, 1.0);
    // The delay is scaled by 1 ± jitter: a share of 0 gives delay × (1 − jitter), 0.5 the delay
    // itself, and 1 gives delay × (1 + jitter).
    const auto wait = std::chrono::duration_cast<Clock::duration>(delay * (1 + jitter * (2 * share - 1)));
    // No attempt is set after the deadline.
    const Clock::time_point at = std::min(now + wait, deadline_);
    delay = std::min(delay * 2, longest_delay);
    return at;
}

ReconnectSchedule::Clock::duration reconnect_allowance(double minutes) {
    // Beyond a year a wait is as good as endless, and the clock arithmetic stays in range.
    constexpr double most = 365.0 * 24 * 60;
    // Zero, negative and NaN minutes all fail this test and allow no reconnection.
    if (!(minutes > 0)) return ReconnectSchedule::Clock::duration::zero();
    const std::chrono::duration<double, std::ratio<60>> allowed(std::min(minutes, most));
    return std::chrono::duration_cast<ReconnectSchedule::Clock::duration>(allowed);
}

}  // namespace yv
