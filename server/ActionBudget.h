#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "Board.h"
#include "TokenBucket.h"

namespace yv::server {

class Connection;

// Fair limits on what one connection may do to the shared board:
// - an action budget for its opens, flags, cursor moves, chunk requests and clears
//   (settings "max_actions_per_second", "max_action_burst"): actions over it are dropped;
// - a growth budget for the chunks its opens and flags add to the board
//   ("max_new_chunks_per_second", "max_new_chunk_burst"): an action that may add more
//   than the budget holds is refused before anything changes, and what a flood fill adds
//   beyond the estimate is paid back before the connection grows the board again;
// - a cap on the board's size ("max_chunks") that no action may grow it past.
// Drops and refusals are reported in one info line per connection per minute at most;
// the cap in one warning per minute.
class ActionBudget {
public:
    using Clock = TokenBucket::Clock;

    explicit ActionBudget(const Board& board) : board(board) {}

    // True when the connection may act now.
    bool admit_action(const Connection& connection, Clock::time_point now = Clock::now());

    // Before an open or a flag that may add up to `bound` chunks: true when that fits.
    bool admit_growth(const Connection& connection, int bound, Clock::time_point now = Clock::now());
    // After an admitted open or flag: charges the chunks it really added.
    void settle_growth(const Connection& connection, Clock::time_point now = Clock::now());

    // The connection has left.
    void forget(const Connection& connection) { budgets.erase(&connection); }

private:
    struct PerConnection {
        TokenBucket actions;
        TokenBucket growth;
        size_t board_size_before = 0;
        uint64_t dropped = 0;
        uint64_t refused = 0;
        Clock::time_point last_report{};
        bool reported = false;
    };

    PerConnection& budget_of(const Connection& connection);
    void report(const Connection& connection, PerConnection& budget, Clock::time_point now);
    bool board_full(int bound, Clock::time_point now);

    const Board& board;
    std::unordered_map<const Connection*, PerConnection> budgets;
    Clock::time_point last_full_warning{};
    bool warned_full = false;
};

}  // namespace yv::server
