#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "Board.h"
#include "PeerKey.h"
#include "TokenBucket.h"

namespace yv::server {

// Fair limits on what one peer (an IPv4 address or an IPv6 /64, see PeerKey) may do to
// the shared board, whatever number of connections it spreads its actions over:
// - an action budget for its opens, flags, cursor moves, chunk requests and clears
//   (settings "max_actions_per_second", "max_action_burst"): actions over it are dropped;
// - a growth budget for the chunks its opens and flags add to the board
//   ("max_new_chunks_per_second", "max_new_chunk_burst"): an action that may add more
//   than the budget holds is refused before anything changes, and what a flood fill adds
//   beyond the estimate is paid back before the peer grows the board again;
// - a share of the room: no peer may add more than a quarter of "max_chunks" by itself,
//   so that one host alone cannot fill the board for everyone;
// - a cap on the board's size ("max_chunks") that no action may grow it past.
// The sessions of one peer share its Account. A peer that leaves and comes back finds its
// account as it left it, for as long as that matters: an account without sessions is
// dropped once its buckets would be full again, its last report is a minute old and it
// added nothing to the board. Drops and refusals are reported in one info line per peer
// per minute at most, the cap in one warning per minute.
class ActionBudget {
public:
    using Clock = TokenBucket::Clock;

    // What one peer has left, and what it was refused since its last report.
    struct Account {
        PeerKey peer;
        TokenBucket actions;
        TokenBucket growth;
        size_t board_size_before = 0;
        // Chunks its actions added to the board, against its share of the room.
        uint64_t added = 0;
        uint64_t dropped = 0;
        uint64_t refused = 0;
        Clock::time_point last_report{};
        bool reported = false;
        Clock::time_point last_used{};
    };
    // A session's hold on its peer's account.
    using Share = std::shared_ptr<Account>;

    // The fraction of max_chunks one peer may add by itself.
    static constexpr double PEER_SHARE = 0.25;

    explicit ActionBudget(const Board& board) : board(board) {}

    // The account of `peer`, for a new session: the one its other sessions share, or the
    // one it left behind, or a full one.
    Share open_account(const PeerKey& peer, Clock::time_point now = Clock::now());

    // True when the account's peer may act now.
    bool admit_action(Account& account, Clock::time_point now = Clock::now());

    // Whether the account's peer could act now; takes nothing.
    bool could_act(Account& account, Clock::time_point now = Clock::now());
    // Charges `n` actions of work already done (it may leave the budget owing).
    void charge_actions(Account& account, double n, Clock::time_point now = Clock::now());

    // Before an open or a flag that may add up to `bound` chunks: true when that fits.
    bool admit_growth(Account& account, int bound, Clock::time_point now = Clock::now());
    // After an admitted open or flag: charges the chunks it really added.
    void settle_growth(Account& account, Clock::time_point now = Clock::now());

    // Accounts kept, in use or not.
    size_t account_count() const { return accounts.size(); }

private:
    void report(Account& account, Clock::time_point now);
    bool board_full(int bound, Clock::time_point now);
    bool over_share(const Account& account, int bound) const;
    void prune(Clock::time_point now);

    const Board& board;
    std::unordered_map<PeerKey, Share, PeerKeyHash> accounts;
    Clock::time_point last_prune{};
    Clock::time_point last_full_warning{};
    bool warned_full = false;
};

}  // namespace yv::server
