/*
 * Turns the server's player messages into roster changes, cursors and status-bar lines. Each
 * handler updates roster_ first and cursors_ after, so a cursor exists only for IDs the roster
 * still knows. It then marks the colours unsettled and calls changed(), and settle_colours() later
 * recomputes every colour in one pass. lost() and welcome() together remember the labels present
 * before a loss. Players in the next WELCOME, and those joining within back_within after it, are
 * then counted as back instead of announced as joined.
 */
#include "PlayerPresenter.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "yarv.pb.h"
#include "Colours.h"
#include "Inks.h"
#include "Logging.h"
#include "NameFit.h"

namespace yv {
namespace {

// A join travels in `playerJoin` or, from the first servers, in `player`.
const message::Player& joined_player(const message::MessageWrapper& mwpr) {
    // Prefers playerJoin whenever it is set, so a message carrying both is read from playerJoin.
    return mwpr.has_playerjoin() ? mwpr.playerjoin() : mwpr.player();
}

// As the status line names player `id`: players come back under the same label.
std::string label_of(const Roster& roster, int id) {
    // A Player carrying only the ID has no name of its own, so player_label falls back to the
    // roster's name, else to "Player " and the hex ID.
    message::Player player;
    player.set_id(id);
    return player_label(roster, player);
}

}  // namespace

// More colours than colour::player_pairs are never used, whatever the terminal reports.
PlayerPresenter::PlayerPresenter(Changed changed, Tell tell, std::size_t colours, Now now)
    : changed(std::move(changed)),
      tell(std::move(tell)),
      colours(std::min<std::size_t>(colours, colour::player_pairs)),
      now(std::move(now)) {}

void PlayerPresenter::lost() {
    const Clock::time_point at = now();
    // Lost again before everyone came back: those still missing are still expected.
    if (at >= back_until) expected.clear();
    // Every ID the roster keeps goes in, named or not.
    for (const int id : roster_.ids()) expected.insert(label_of(roster_, id));
    // Until the next WELCOME, joins are announced as joins, and the back count starts over.
    after_loss = true;
    back = 0;
    // lose_sight keeps the first loss time, so a second loss before a WELCOME leaves the "last
    // seen" age counting from the first.
    roster_.lose_sight(at);
    changed();
}

void PlayerPresenter::tell_back() {
    tell("Reconnected; " + std::to_string(back) + (back == 1 ? " player back" : " players back"));
}

void PlayerPresenter::settle_colours() {
    // Nothing is recomputed until a handler marks a change.
    if (!unsettled) return;
    unsettled = false;
    std::vector<std::string> labels;
    labels.reserve(cursors_.size() + 1);
    for (const auto& [id, c] : cursors_) labels.push_back(roster_.label(id));
    labels.push_back(roster_.own_label());
    const std::vector<std::string_view> keys(labels.begin(), labels.end());
    // chosen is read back in the order the keys were built: cursors_ in its iteration order, then
    // our own label last. Nothing touches cursors_ between the two loops, so the order matches.
    const std::vector<std::size_t> chosen = inks::player_colours_of(keys, colours);
    std::size_t i = 0;
    for (auto& [id, c] : cursors_) c.color = colour::first_player + static_cast<int>(chosen[i++]);
    own_colour_ = colour::first_player + static_cast<int>(chosen.back());
}

void PlayerPresenter::welcome(const message::MessageWrapper& mwpr) {
    roster_.welcome(mwpr.welcome());
    // This local hides the member clock, which is why the clock is called as this->now() below.
    CursorMap now;
    const message::Welcome& welcome = mwpr.welcome();
    for (int i = 0; i < welcome.nplayers() && i < welcome.players_size(); ++i) {
        const message::Player& player = welcome.players(i);
        if (!roster_.knows(player.id())) continue;  // ourselves, or dropped for room
        BOOST_LOG_TRIVIAL(info) << "Adding cursor for new player with ID " << player.id();
        now[player.id()] = CursorData{player.x(), player.y(), 0, 0, 0};
    }
    // Replacing the map drops the cursor of every player absent from the WELCOME.
    cursors_ = std::move(now);
    unsettled = true;
    changed();
    // Only the first WELCOME after a loss opens the back window.
    if (!after_loss) return;
    after_loss = false;
    back_until = this->now() + back_within;
    for (const int id : roster_.ids())
        if (expected.erase(label_of(roster_, id))) ++back;
    if (back > 0) tell_back();
}

void PlayerPresenter::joined(const message::MessageWrapper& mwpr) {
    const message::Player& player = joined_player(mwpr);
    if (roster_.own_id && player.id() == *roster_.own_id) return;
    add(player);
    // A join before the WELCOME (after_loss still set) or after the window is announced as a join.
    // Each expected label counts once, since it is erased.
    if (!after_loss && now() < back_until && expected.erase(player_label(roster_, player))) {
        ++back;
        tell_back();
        return;
    }
    tell(fit_name(player_label(roster_, player), MESSAGE_NAME_COLUMNS) + " joined");
}

void PlayerPresenter::add(const message::Player& player) {
    BOOST_LOG_TRIVIAL(info) << "Adding cursor for new player with ID " << player.id();
    join(player);
    // Overwrites any cursor the ID had, with its other fields zeroed.
    cursors_[player.id()] = CursorData{player.x(), player.y(), 0, 0, 0};
    unsettled = true;
    changed();
}

void PlayerPresenter::join(const message::Player& player) {
    // A full roster drops its longest-known player; that cursor and a pick of it go too, so next()
    // never steps from a forgotten ID.
    if (const auto dropped = roster_.join(player)) {
        cursors_.erase(*dropped);
        if (visited == dropped) visited.reset();
    }
}

void PlayerPresenter::moved(const message::MessageWrapper& mwpr) {
    const message::CursorMove& move = mwpr.cursormove();
    // The server's batches of moves tell every client of every player, itself included.
    if (roster_.own_id && move.id() == *roster_.own_id) return;
    BOOST_LOG_TRIVIAL(debug) << "Moving cursor for " << move.id();
    auto c = cursors_.find(move.id());
    if (c == cursors_.end()) {
        // A player the server never announced is shown by its ID, and counts against
        // the players kept like any other.
        message::Player unannounced;
        unannounced.set_id(move.id());
        join(unannounced);
        // The new cursor starts as a default CursorData, then takes the move's position.
        c = cursors_.emplace(move.id(), CursorData{}).first;
        unsettled = true;
    }
    c->second.x = move.x();
    c->second.y = move.y();
    changed();
}

void PlayerPresenter::quit(const message::MessageWrapper& mwpr) {
    const message::Player& quit = mwpr.playerquit();
    BOOST_LOG_TRIVIAL(info) << "Removing player with ID " << quit.id();
    // Named before the roster forgets them.
    const std::string label = fit_name(player_label(roster_, quit), MESSAGE_NAME_COLUMNS);
    cursors_.erase(quit.id());
    roster_.quit(quit.id());
    unsettled = true;
    changed();
    tell(label + " left");
}

void PlayerPresenter::update(const message::MessageWrapper& mwpr) {
    // A negative watcher count is shown as zero.
    if (mwpr.has_watching()) roster_.watching = std::max(0, mwpr.watching());
    roster_.update(mwpr.player());
    // A player known by ID may have been named, and takes the colour of its name.
    if (mwpr.player().has_id() && cursors_.count(mwpr.player().id())) unsettled = true;
    changed();
}

std::optional<int> PlayerPresenter::next(int direction) {
    const std::vector<int> order = roster_.in_order(cursors_);
    if (order.empty()) return std::nullopt;
    const int n = static_cast<int>(order.size());
    // With nothing picked yet, or the pick gone, +1 starts at the first player and -1 at the last.
    int index = direction > 0 ? 0 : n - 1;
    if (visited) {
        const auto it = std::find(order.begin(), order.end(), *visited);
        // Adding n before the second modulo keeps a backward step in range: at position 0 of 3
        // with -1, (-1 % 3 + 3) % 3 = 2, the last.
        if (it != order.end()) index = ((static_cast<int>(it - order.begin()) + direction) % n + n) % n;
    }
    visited = order[index];
    return visited;
}

}  // namespace yv
