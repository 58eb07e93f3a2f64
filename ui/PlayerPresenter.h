#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Cursor.h"
#include "Roster.h"

namespace yv {

namespace message {
class MessageWrapper;
class Player;
}  // namespace message

// The other players as the screen shows them: who is here and under which name, the
// score table, and each one's cursor in a colour of its own, the same on every screen
// (inks::player_colours_of over everyone here, ourselves included). It follows the server's
// player messages; its owner is told when there is something new to draw and what is
// worth a line on the status bar. It keeps a cursor only for the players the roster
// keeps, so both stay within the roster's limits.
class PlayerPresenter {
public:
    using Changed = std::function<void()>;
    using Tell = std::function<void(std::string_view)>;
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    // Players known before a loss who come back this soon after our WELCOME are told as
    // back, not as joined.
    static constexpr Clock::duration back_within = std::chrono::seconds(30);

    // `colours`: how many player colours the terminal tells apart (colour::first_player on).
    PlayerPresenter(Changed changed, Tell tell, std::size_t colours, Now now = Clock::now);

    // The connection is lost: the players are shown as last seen, and those with a name
    // are expected back.
    void lost();

    // Who is here now, and who we are: replaces every player known before.
    void welcome(const message::MessageWrapper& mwpr);
    // A join announced by the server (not the players already there when we joined).
    void joined(const message::MessageWrapper& mwpr);
    // A player who is here, added without a word on the status bar.
    void add(const message::Player& player);
    void moved(const message::MessageWrapper& mwpr);
    void quit(const message::MessageWrapper& mwpr);
    // A line of the score table, or the number of watchers.
    void update(const message::MessageWrapper& mwpr);

    // The next (+1) or previous (-1) player in the sidebar's order after the one given
    // last, so that repeated presses go round; none while nobody else is here.
    std::optional<int> next(int direction);
    // The player the last next() gave, while still here.
    std::optional<int> picked() const {
        return visited && cursors_.count(*visited) ? visited : std::nullopt;
    }

    const Roster& roster() const { return roster_; }
    // The others' cursors by ID, in global coordinates, in the colours of the last
    // settle_colours().
    CursorMap& cursors() { return cursors_; }
    // Gives every cursor its colour after players came, went or were named. It weighs
    // everyone here, so it is done once before a drawing rather than at every message.
    void settle_colours();
    // Our own colour pair, as the others see us.
    int own_colour() const { return own_colour_; }

private:
    // "Reconnected; 3 players back".
    void tell_back();
    // Into the roster, and the cursor of whoever it drops for room out.
    void join(const message::Player& player);

    Changed changed;
    Tell tell;
    Roster roster_;
    CursorMap cursors_;
    std::optional<int> visited;
    std::size_t colours;
    bool unsettled = true;
    int own_colour_ = 0;
    Now now;
    // Since the last loss until our WELCOME; then, until back_until, the names known before
    // it that have not come back yet, and how many have.
    bool after_loss = false;
    std::set<std::string> expected;
    int back = 0;
    Clock::time_point back_until;
};

}  // namespace yv
