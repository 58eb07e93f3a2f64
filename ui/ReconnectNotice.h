#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace yv {

// What the status line says about a lost connection: the seconds to the next attempt,
// counted down, refused actions, and the return.
class ReconnectNotice {
public:
    using Clock = std::chrono::steady_clock;
    using Show = std::function<void(std::string_view)>;
    // How long "Not connected" stays before the countdown takes the line back.
    static constexpr Clock::duration refusal_shown_for = std::chrono::seconds(2);

    ReconnectNotice(boost::asio::io_context& io_service, Show show);

    // The connection is lost and the next attempt starts at `next_attempt`.
    void waiting(Clock::time_point next_attempt);
    // The connection is up: the countdown stops.
    void connected();
    // An action was refused for want of a connection.
    void not_connected() { tell("Not connected"); }
    // Shows `text` for refusal_shown_for before the countdown takes the line back.
    void tell(std::string_view text);
    // The server took this player back.
    void reconnected();

private:
    void tick();

    boost::asio::steady_timer timer;
    Show show;
    Clock::time_point next_attempt;
    Clock::time_point quiet_until;
};

// "Connection lost — reconnecting in 4 s; q quits", the seconds rounded up; "now" when
// the attempt is under way.
std::string reconnect_countdown(ReconnectNotice::Clock::duration remaining);

}  // namespace yv
