#pragma once

#include <algorithm>
#include <chrono>

namespace yv {

// A token bucket: it holds up to `burst` tokens and gains `rate` a second. The rate and
// burst are passed at each call, so a changed setting applies at once. A charge may take
// the bucket below zero: work that could not be stopped half-way is paid back before
// anything else is allowed.
class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;

    // A new bucket is full.
    explicit TokenBucket(double burst = 0) : tokens(burst) {}

    // The tokens held at `now`.
    double available(Clock::time_point now, double rate, double burst) {
        refill(now, rate, burst);
        return tokens;
    }

    // Takes `n` tokens if the bucket holds them; otherwise takes nothing.
    bool try_take(double n, Clock::time_point now, double rate, double burst) {
        refill(now, rate, burst);
        if (tokens < n) return false;
        tokens -= n;
        return true;
    }

    // Takes `n` tokens whatever the bucket holds.
    void charge(double n, Clock::time_point now, double rate, double burst) {
        refill(now, rate, burst);
        tokens -= n;
    }

private:
    void refill(Clock::time_point now, double rate, double burst) {
        if (started && now > last) {
            const double seconds = std::chrono::duration<double>(now - last).count();
            tokens += seconds * rate;
        }
        tokens = std::min(tokens, burst);
        if (!started || now > last) last = now;
        started = true;
    }

    double tokens;
    Clock::time_point last{};
    bool started = false;
};

}  // namespace yv
