#include "ReconnectNotice.h"

#include <algorithm>

namespace yv {
namespace {

using Clock = ReconnectNotice::Clock;
constexpr Clock::duration second = std::chrono::seconds(1);

long long seconds_down(Clock::duration d) {
    return std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

long long seconds_up(Clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms <= 0 ? 0 : (ms + 999) / 1000;
}

// How long until a count of whole seconds shown for `d` changes.
Clock::duration until_change(Clock::duration d) {
    Clock::duration left = d % second;
    if (left < Clock::duration::zero()) left += second;
    return left == Clock::duration::zero() ? second : left;
}

}  // namespace

ReconnectNotice::ReconnectNotice(boost::asio::io_context& io_service, Show show)
    : timer(io_service), show(std::move(show)) {}

void ReconnectNotice::waiting(const ReconnectWait& next) {
    wait = next;
    // A refusal on the line stays its full time, even when an attempt fails meanwhile.
    tick();
}

void ReconnectNotice::connected() {
    timer.cancel();
}

void ReconnectNotice::tell(std::string_view text) {
    quiet_until = Clock::now() + refusal_shown_for;
    show(text);
    // The countdown comes back when the refusal has been read.
    tick();
}

void ReconnectNotice::reconnected() {
    timer.cancel();
    show("Reconnected");
}

void ReconnectNotice::stopped(std::string_view text) {
    stopped_text = std::string(text) + "; q quits";
    quiet_until = Clock::time_point();
    tick();
}

void ReconnectNotice::tick() {
    const Clock::time_point now = Clock::now();
    if (now >= quiet_until) {
        if (!stopped_text.empty()) show(stopped_text);
        else show(reconnect_countdown(now - wait.lost_at, wait.next_attempt - now, wait.give_up_at - now));
    }
    // Next when one of the whole seconds shown changes, or when the refusal has been shown
    // long enough.
    Clock::time_point next = now + std::min({until_change(now - wait.lost_at), until_change(wait.next_attempt - now),
                                             until_change(wait.give_up_at - now)});
    if (quiet_until > now) next = std::min(next, quiet_until);
    // The stopped line is shown again before the status line clears it.
    if (!stopped_text.empty()) next = std::max(quiet_until, now + second);
    timer.expires_at(next);
    timer.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) tick();
    });
}

std::string spoken_duration(long long seconds) {
    const auto two = [](long long big, const char* big_unit, long long small, const char* small_unit) {
        return std::to_string(big) + " " + big_unit + " " + std::to_string(small) + " " + small_unit;
    };
    if (seconds < 60) return std::to_string(std::max(seconds, 0LL)) + " s";
    if (seconds < 3600) return two(seconds / 60, "m", seconds % 60, "s");
    if (seconds < 86400) return two(seconds / 3600, "h", seconds / 60 % 60, "m");
    return two(seconds / 86400, "d", seconds / 3600 % 24, "h");
}

std::string reconnect_countdown(Clock::duration gone, Clock::duration next_try, Clock::duration give_up) {
    const long long next = seconds_up(next_try);
    return "Server gone " + spoken_duration(seconds_down(gone)) + " \u2014 " +
           (next == 0 ? std::string("trying now") : "next try in " + spoken_duration(next)) + ", giving up in " +
           spoken_duration(seconds_up(give_up)) + "; q quits";
}

}  // namespace yv
