#pragma once

#include <chrono>
#include <cstdint>

#include <boost/asio/ip/tcp.hpp>

#include "Board.h"
#include "TokenBucket.h"

namespace yv::server {

// Fair limits on what one session may do to the shared board:
// - an action budget for its opens, flags, cursor moves, chunk requests and clears
//   (settings "max_actions_per_second", "max_action_burst"): actions over it are dropped;
// - a growth budget for the chunks its opens and flags add to the board
//   ("max_new_chunks_per_second", "max_new_chunk_burst"): an action that may add more
//   than the budget holds is refused before anything changes, and what a flood fill adds
//   beyond the estimate is paid back before the session grows the board again;
// - a cap on the board's size ("max_chunks") that no action may grow it past.
// Each session holds its own Account; drops and refusals are reported in one info line
// per session per minute at most, the cap in one warning per minute.
class ActionBudget {
public:
    using Clock = TokenBucket::Clock;

    // What one session has left, and what it was refused since its last report.
    struct Account {
        TokenBucket actions;
        TokenBucket growth;
        size_t board_size_before = 0;
        uint64_t dropped = 0;
        uint64_t refused = 0;
        Clock::time_point last_report{};
        bool reported = false;
    };

    explicit ActionBudget(const Board& board) : board(board) {}

    // A full account, for a new session.
    Account open_account() const;

    // True when the session may act now. `peer` names it in the report.
    bool admit_action(Account& account, const boost::asio::ip::tcp::endpoint& peer, Clock::time_point now = Clock::now());

    // Before an open or a flag that may add up to `bound` chunks: true when that fits.
    bool admit_growth(Account& account, const boost::asio::ip::tcp::endpoint& peer, int bound,
                      Clock::time_point now = Clock::now());
    // After an admitted open or flag: charges the chunks it really added.
    void settle_growth(Account& account, Clock::time_point now = Clock::now());

private:
    void report(Account& account, const boost::asio::ip::tcp::endpoint& peer, Clock::time_point now);
    bool board_full(int bound, Clock::time_point now);

    const Board& board;
    Clock::time_point last_full_warning{};
    bool warned_full = false;
};

}  // namespace yv::server
