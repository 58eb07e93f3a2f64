/*
 * Keeps one Account per peer in a map of shared pointers. open_account hands each session a Share,
 * and a use count of one means only the map still holds it. Actions pass through admit_action, or
 * through could_act and then charge_actions for work charged once done. Each open or flag calls
 * admit_growth before it and settle_growth after, on the same account, because the first records
 * the board size the second measures from. Drops and refusals pile up per account until report
 * logs them.
 */
#include "ActionBudget.h"

#include <algorithm>
#include <vector>

#include "Config.h"
#include "Logging.h"

namespace yv::server {
namespace {

// Shared by the per-peer reports, the full-board warning and prune's test that an account has
// nothing left to report.
constexpr auto REPORT_INTERVAL = std::chrono::minutes(1);
// Accounts without sessions are looked over at most this often.
constexpr auto PRUNE_INTERVAL = std::chrono::seconds(1);
// Past this many accounts, those without sessions are dropped, least recently used
// first, whatever they still hold: only a crowd of addresses gets there.
constexpr size_t MAX_ACCOUNTS = 65536;

// Each call asks limit_setting again, with the given default; nothing here keeps the value.
double action_rate() { return limit_setting("max_actions_per_second", 60); }
double action_burst() { return limit_setting("max_action_burst", 240); }
double growth_rate() { return limit_setting("max_new_chunks_per_second", 10); }
double growth_burst() { return limit_setting("max_new_chunk_burst", 400); }
double max_chunks() { return limit_setting("max_chunks", 4'000'000); }

// True the first time, then once a minute has passed: with the last report at 0 s, 59 s gives
// false and 60 s gives true.
bool due(bool done_before, ActionBudget::Clock::time_point last, ActionBudget::Clock::time_point now) {
    return !done_before || now - last >= REPORT_INTERVAL;
}

}  // namespace

ActionBudget::Share ActionBudget::open_account(const PeerKey& peer, Clock::time_point now) {
    // Reaching MAX_ACCOUNTS forces a prune even within the second, so the map cannot grow far past
    // its cap.
    if (now - last_prune >= PRUNE_INTERVAL || accounts.size() >= MAX_ACCOUNTS) prune(now);
    // operator[] inserts an empty Share for an unseen peer, which is then filled with two full
    // buckets.
    Share& account = accounts[peer];
    if (!account)
        account = std::make_shared<Account>(Account{peer, TokenBucket(action_burst()), TokenBucket(growth_burst())});
    account->last_used = now;
    return account;
}

// An account no session holds goes once a new one would be no different: its buckets
// are full again, it has nothing left to report and it took none of the room.
void ActionBudget::prune(Clock::time_point now) {
    last_prune = now;
    std::erase_if(accounts, [&](const auto& entry) {
        Account& account = *entry.second;
        // A use count of one means only this map holds the account, so no session uses it.
        return entry.second.use_count() == 1 && account.added == 0 && due(account.reported, account.last_report, now) &&
               account.actions.available(now, action_rate(), action_burst()) >= action_burst() &&
               account.growth.available(now, growth_rate(), growth_burst()) >= growth_burst();
    });
    if (accounts.size() < MAX_ACCOUNTS) return;
    std::vector<decltype(accounts)::iterator> unused;
    for (auto it = accounts.begin(); it != accounts.end(); ++it)
        if (it->second.use_count() == 1) unused.push_back(it);
    // Trims to three quarters of the cap: 65536 accounts give an excess of 65536 - 49152 = 16384,
    // or fewer when fewer are unused. The size is at least MAX_ACCOUNTS here, so the subtraction
    // cannot wrap.
    const size_t excess = std::min(unused.size(), accounts.size() - MAX_ACCOUNTS * 3 / 4);
    // Moves the `excess` least recently used to the front, in no set order among them. Erasing
    // them one at a time leaves the other saved iterators valid, since unordered_map erase
    // invalidates only the erased element.
    std::nth_element(unused.begin(), unused.begin() + static_cast<std::ptrdiff_t>(excess), unused.end(),
                     [](const auto& a, const auto& b) { return a->second->last_used < b->second->last_used; });
    for (size_t i = 0; i < excess; ++i) accounts.erase(unused[i]);
}

bool ActionBudget::admit_action(Account& account, Clock::time_point now) {
    // Refreshed even when the action is dropped, so a flooding peer stays recent and is not
    // evicted first.
    account.last_used = now;
    if (account.actions.try_take(1, now, action_rate(), action_burst())) return true;
    ++account.dropped;
    report(account, now);
    return false;
}

bool ActionBudget::could_act(Account& account, Clock::time_point now) {
    return account.actions.available(now, action_rate(), action_burst()) >= 1;
}

void ActionBudget::charge_actions(Account& account, double n, Clock::time_point now) {
    account.actions.charge(n, now, action_rate(), action_burst());
}

bool ActionBudget::admit_growth(Account& account, int bound, Clock::time_point now) {
    // Recorded even when bound is zero or less, so settle_growth always measures from this call.
    account.board_size_before = board.get_chunks().size();
    if (bound <= 0) return true;
    // An estimate above the whole burst still passes once the bucket is full, or such an
    // action could never happen; what it really adds is charged afterwards.
    const double burst = growth_burst();
    const double tokens = account.growth.available(now, growth_rate(), burst);
    // A bucket in debt never passes. With a burst of 400, a bound of 1000 needs all 400 tokens,
    // and a bound of 50 needs 50.
    const bool fits = tokens > 0 && tokens >= std::min<double>(bound, burst);
    // Through short-circuiting, board_full and its warning are reached only when the peer's own
    // budget and share allow the action.
    if (fits && !over_share(account, bound) && !board_full(bound, now)) return true;
    ++account.refused;
    report(account, now);
    return false;
}

void ActionBudget::settle_growth(Account& account, Clock::time_point now) {
    const size_t size = board.get_chunks().size();
    // A board no larger than at admit_growth costs nothing. Otherwise the charge may leave the
    // bucket owing, which blocks growth until it refills above zero.
    if (size <= account.board_size_before) return;
    const size_t added = size - account.board_size_before;
    account.added += added;
    account.growth.charge(static_cast<double>(added), now, growth_rate(), growth_burst());
}

bool ActionBudget::over_share(const Account& account, int bound) const {
    // With max_chunks at 4,000,000 and PEER_SHARE at 0.25 the share is 1,000,000, so 999,950 added
    // plus a bound of 100 is refused.
    return static_cast<double>(account.added) + bound > max_chunks() * PEER_SHARE;
}

bool ActionBudget::board_full(int bound, Clock::time_point now) {
    const double limit = max_chunks();
    const size_t size = board.get_chunks().size();
    // With a limit of 4,000,000, 3,999,990 chunks plus a bound of 20 make 4,000,010, which is
    // refused.
    if (static_cast<double>(size) + bound <= limit) return false;
    // One warning a minute for the whole server, not one per peer.
    if (due(warned_full, last_full_warning, now)) {
        BOOST_LOG_TRIVIAL(warning) << "[Server] The board holds " << size << " chunks; actions that would grow it past "
                                   << "max_chunks (" << static_cast<uint64_t>(limit) << ") are refused";
        warned_full = true;
        last_full_warning = now;
    }
    return true;
}

void ActionBudget::report(Account& account, Clock::time_point now) {
    // Counts keep growing until the next due time and go out together in one line; they are reset
    // only once logged.
    if (!due(account.reported, account.last_report, now)) return;
    BOOST_LOG_TRIVIAL(info) << "[Server] " << account.peer.to_string() << " over budget: " << account.dropped
                            << " actions dropped, " << account.refused
                            << " opens or flags refused for growing the board, since the last report";
    account.dropped = 0;
    account.refused = 0;
    account.reported = true;
    account.last_report = now;
}

}  // namespace yv::server
