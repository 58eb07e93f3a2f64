#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Reconnect.h"

namespace yv {

// What the status line says about a lost connection: how long the server has been gone,
// the seconds to the next attempt and to giving up, counted each second; refused actions,
// the return, and a peer that is no yarv server.
class ReconnectNotice {
public:
    using Clock = std::chrono::steady_clock;
    using Show = std::function<void(std::string_view)>;
    // How long "Not connected" stays before the countdown takes the line back.
    static constexpr Clock::duration refusal_shown_for = std::chrono::seconds(2);

    ReconnectNotice(boost::asio::io_context& io_service, Show show);

    // The connection is lost and the next attempt starts at `wait.next_attempt`.
    void waiting(const ReconnectWait& wait);
    // The connection is up: the countdown stops.
    void connected();
    // An action was refused for want of a connection.
    void not_connected() { tell("Not connected"); }
    // Shows `text` for refusal_shown_for before the countdown takes the line back.
    void tell(std::string_view text);
    // The server took this player back.
    void reconnected();
    // Nothing more is tried: `text` keeps the line (a refusal shows over it a while).
    void stopped(std::string_view text);

private:
    void tick();

    boost::asio::steady_timer timer;
    Show show;
    ReconnectWait wait;
    Clock::time_point quiet_until;
    std::string stopped_text;
};

// "Server gone 1 m 5 s — next try in 4 s, giving up in 8 m 55 s; q quits": the time gone
// rounded down, the others up; "trying now" while the attempt is under way.
std::string reconnect_countdown(ReconnectNotice::Clock::duration gone, ReconnectNotice::Clock::duration next_try,
                                ReconnectNotice::Clock::duration give_up);
// "5 s", "1 m 5 s", "2 h 3 m", "4 d 2 h" for a number of whole seconds.
std::string spoken_duration(long long seconds);

}  // namespace yv
