#include "ActionBudget.h"

#include <algorithm>

#include "Config.h"
#include "Logging.h"

namespace yv::server {
namespace {

constexpr auto REPORT_INTERVAL = std::chrono::minutes(1);

double action_rate() { return limit_setting("max_actions_per_second", 60); }
double action_burst() { return limit_setting("max_action_burst", 240); }
double growth_rate() { return limit_setting("max_new_chunks_per_second", 10); }
double growth_burst() { return limit_setting("max_new_chunk_burst", 400); }
double max_chunks() { return limit_setting("max_chunks", 4'000'000); }

bool due(bool done_before, ActionBudget::Clock::time_point last, ActionBudget::Clock::time_point now) {
    return !done_before || now - last >= REPORT_INTERVAL;
}

}  // namespace

ActionBudget::Account ActionBudget::open_account() const {
    return Account{TokenBucket(action_burst()), TokenBucket(growth_burst())};
}

bool ActionBudget::admit_action(Account& account, const boost::asio::ip::tcp::endpoint& peer, Clock::time_point now) {
    if (account.actions.try_take(1, now, action_rate(), action_burst())) return true;
    ++account.dropped;
    report(account, peer, now);
    return false;
}

bool ActionBudget::admit_growth(Account& account, const boost::asio::ip::tcp::endpoint& peer, int bound,
                                Clock::time_point now) {
    account.board_size_before = board.get_chunks().size();
    if (bound <= 0) return true;
    // An estimate above the whole burst still passes once the bucket is full, or such an
    // action could never happen; what it really adds is charged afterwards.
    const double burst = growth_burst();
    const double tokens = account.growth.available(now, growth_rate(), burst);
    const bool fits = tokens > 0 && tokens >= std::min<double>(bound, burst);
    if (fits && !board_full(bound, now)) return true;
    ++account.refused;
    report(account, peer, now);
    return false;
}

void ActionBudget::settle_growth(Account& account, Clock::time_point now) {
    const size_t size = board.get_chunks().size();
    if (size > account.board_size_before)
        account.growth.charge(static_cast<double>(size - account.board_size_before), now, growth_rate(), growth_burst());
}

bool ActionBudget::board_full(int bound, Clock::time_point now) {
    const double limit = max_chunks();
    const size_t size = board.get_chunks().size();
    if (static_cast<double>(size) + bound <= limit) return false;
    if (due(warned_full, last_full_warning, now)) {
        BOOST_LOG_TRIVIAL(warning) << "[Server] The board holds " << size << " chunks; actions that would grow it past "
                                   << "max_chunks (" << static_cast<uint64_t>(limit) << ") are refused";
        warned_full = true;
        last_full_warning = now;
    }
    return true;
}

void ActionBudget::report(Account& account, const boost::asio::ip::tcp::endpoint& peer, Clock::time_point now) {
    if (!due(account.reported, account.last_report, now)) return;
    BOOST_LOG_TRIVIAL(info) << "[Server] " << peer << " over budget: " << account.dropped
                            << " actions dropped, " << account.refused
                            << " opens or flags refused for growing the board, since the last report";
    account.dropped = 0;
    account.refused = 0;
    account.reported = true;
    account.last_report = now;
}

}  // namespace yv::server
