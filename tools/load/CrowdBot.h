#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

// Boost 1.74's asio.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include "BotConnection.h"
#include "yarv.pb.h"

namespace yvload {

// One player of a crowd. It joins at a square (telling its view size when it has one),
// and once its first chunks have come it acts at a steady pace from a phase of its own:
// a cursor step to a neighbouring square, or a flag toggle under or next to the cursor,
// about as often each. Every flag is timed until the CHUNK_BYTES of its chunk comes back.
class CrowdBot {
public:
    using Clock = std::chrono::steady_clock;

    struct View {
        int width = 0, height = 0;
    };

    struct Stats {
        double join_ms = -1;          // PLAYER_JOIN -> its first chunks all received
        uint64_t join_bytes = 0;      // read by then
        bool join_went_quiet = false; // the join ended by silence, not by its chunks
        std::vector<double> flag_us;  // SQUARE_FLAG -> the CHUNK_BYTES of its chunk
        uint64_t flags = 0;
        uint64_t unanswered = 0;      // flags with no answer within the wait
    };

    CrowdBot(boost::asio::io_context& io, int index, int x, int y, std::optional<View> view, int board_chunks);
    ~CrowdBot();
    CrowdBot(const CrowdBot&) = delete;
    CrowdBot& operator=(const CrowdBot&) = delete;

    void connect(const boost::asio::ip::tcp::endpoint& server);
    bool joined() const { return stats_.join_ms >= 0; }
    // Ends a join that has been quiet for a while once everything it asked about is known:
    // the fallback when the chunks expected never all come.
    void settle_quiet_join(Clock::time_point now);

    void start_acting(Clock::time_point first, Clock::duration period);
    void stop_acting();
    // Gives up on the flags sent before `cutoff`, counting them unanswered.
    void give_up_flags_before(Clock::time_point cutoff);
    size_t flags_in_flight() const { return in_flight.size(); }

    uint64_t frames() const { return frames_; }
    uint64_t bytes() const { return connection.bytes_read(); }
    const Stats& stats() const { return stats_; }
    const std::optional<std::string>& failure() const { return failure_; }

private:
    struct Flag {
        int64_t chunk;
        Clock::time_point sent;
    };

    void handle_message(const yv::message::MessageWrapper& wrapper);
    void handle_welcome(const yv::message::MessageWrapper& wrapper);
    void handle_summary(const yv::message::ChunkSummary& summary);
    void handle_chunk(const yv::message::ChunkBytes& chunk);
    void finish_join(Clock::time_point at);
    void schedule_action();
    void act();
    void send_flag(int x, int y);

    BotConnection connection;
    boost::asio::steady_timer timer;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    int index;
    int x, y;  // the cursor
    std::optional<View> view;
    int board_chunks;
    std::mt19937 rng;

    Clock::time_point join_started, last_frame;
    bool welcomed = false;
    bool by_area = false;
    bool summary_known = false;
    int whole_board_chunks = 0;                      // received while joining an old-style server
    std::unordered_set<int64_t> join_chunks;         // received while joining by area
    std::unordered_set<int64_t> join_chunks_missing; // on the board inside the area, not yet received

    bool acting = false;
    Clock::time_point next_action;
    Clock::duration period{};
    std::optional<std::pair<int, int>> flagged;  // the square this bot flagged last, to unflag next
    std::deque<Flag> in_flight;

    uint64_t frames_ = 0;
    Stats stats_;
    std::optional<std::string> failure_;
};

}  // namespace yvload
