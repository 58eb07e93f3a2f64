#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Cursor.h"
#include "PlayerLimits.h"

namespace yv {

namespace message {
class Player;
class Welcome;
}  // namespace message

// One line of the score table: what a named player has done on this board.
struct ScoreLine {
    std::string name;
    int64_t squares_opened = 0;
    int64_t mines_hit = 0;
    // What a server that keeps statistics tells besides; 0 from one that keeps none.
    int64_t chunks_cleared = 0;
    int64_t right_flags = 0;
    int64_t seconds_played = 0;
};

// Best first: most squares opened, then fewest mines, then by name.
struct RanksBefore {
    bool operator()(const ScoreLine& a, const ScoreLine& b) const;
};

// Who this client is, the names of the other players by ID, and the score table by
// name, as the server tells them. Names are cleaned again on arrival: they end up on
// the terminal. A player without a name is known by its ID. At most MAX_OTHER_PLAYERS
// players and MAX_SCORE_LINES score lines are kept.
class Roster {
public:
    // A WELCOME tells the whole truth about who is here: what was known before goes.
    void welcome(const message::Welcome& welcome);
    // The ID of the player dropped to make room, if any.
    std::optional<int> join(const message::Player& player);
    void quit(int id);
    // A score line; one without a name is not kept.
    void update(const message::Player& player);

    // The name of player `id`, or its ID in hexadecimal when it has none.
    std::string label(int id) const;
    // Our own name, else our ID, else "".
    std::string own_label() const;
    bool knows(int id) const { return names.count(id) != 0; }
    std::size_t players() const { return names.size(); }
    std::vector<int> ids() const;
    // The IDs of `cursors` in the order the sidebar lists them: by name, then by ID.
    std::vector<int> in_order(const CursorMap& cursors) const;

    bool has_score() const { return !scores.empty(); }
    // At most `rows` lines, most squares opened first; our own line is always among
    // them (replacing the last one when it would not be), with zeros before the server
    // sent it.
    std::vector<ScoreLine> score_table(std::size_t rows) const;
    // The number of lines score_table would give without a limit.
    std::size_t score_lines() const;
    // Whether any line has statistics: a server that keeps none sends none.
    bool has_stats() const;

    // While the connection is lost the players listed are only last seen, at the loss;
    // the next WELCOME tells who is here again.
    void lose_sight(std::chrono::steady_clock::time_point at) {
        if (!unseen_since_) unseen_since_ = at;
    }
    std::optional<std::chrono::steady_clock::time_point> unseen_since() const { return unseen_since_; }

    std::optional<int> own_id;
    std::string own_name;
    // Watchers connected, as the server last told (ourselves included when we watch).
    int watching = 0;

private:
    struct Known {
        std::string name;
        std::list<int>::iterator arrival;
    };
    using Ranked = std::set<ScoreLine, RanksBefore>;

    std::unordered_map<int, Known> names;
    // IDs in the order they came, the longest known first.
    std::list<int> arrivals;
    // The score lines best first, and where each name's line is.
    Ranked ranked;
    std::unordered_map<std::string, Ranked::const_iterator> scores;
    std::optional<std::chrono::steady_clock::time_point> unseen_since_;
};

// The label of a player who travels with a message: its name, else the name we know for
// its ID, else "Player " and the ID.
std::string player_label(const Roster& roster, const message::Player& player);

}  // namespace yv
