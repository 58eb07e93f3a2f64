#include "ReconnectNotice.h"

#include <algorithm>

namespace yv {

ReconnectNotice::ReconnectNotice(boost::asio::io_context& io_service, Show show)
    : timer(io_service), show(std::move(show)) {}

void ReconnectNotice::waiting(Clock::time_point at) {
    next_attempt = at;
    quiet_until = Clock::time_point();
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

void ReconnectNotice::tick() {
    const Clock::time_point now = Clock::now();
    const Clock::duration remaining = next_attempt - now;
    if (now >= quiet_until) show(reconnect_countdown(remaining));
    if (remaining <= Clock::duration::zero()) return;  // the attempt's outcome starts the next wait
    // Next when the whole seconds shown change, or when the refusal has been shown long enough.
    const Clock::duration second = std::chrono::seconds(1);
    Clock::duration until_change = remaining % second;
    if (until_change == Clock::duration::zero()) until_change = second;
    Clock::time_point next = now + until_change;
    if (quiet_until > now) next = std::min(next, quiet_until);
    timer.expires_at(next);
    timer.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) tick();
    });
}

std::string reconnect_countdown(ReconnectNotice::Clock::duration remaining) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(remaining).count();
    if (ms <= 0) return "Connection lost — reconnecting now; q quits";
    return "Connection lost — reconnecting in " + std::to_string((ms + 999) / 1000) + " s; q quits";
}

}  // namespace yv
