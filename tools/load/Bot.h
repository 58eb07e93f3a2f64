#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Boost 1.74's asio.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include "AnswerScript.h"
#include "BotConnection.h"
#include "yarv.pb.h"
#include "Board.h"

namespace yvload {

using Clock = std::chrono::steady_clock;

struct BotStats {
    std::vector<double> latencies_us;  // action -> the CHUNK_BYTES of its chunk
    double join_ms = -1;               // PLAYER_JOIN -> the whole board received
    uint64_t frames = 0;               // frames received while the actions ran
    uint64_t actions = 0;
    uint64_t timeouts = 0;
};

// One player: joins, waits for the whole board, then performs a fixed cycle of cursor
// moves, flags, unflags and opens of fresh chunks, each waiting for the server's answer
// (a CHUNK_BYTES of the acted-on chunk) before the next. Every bot acts in its own far
// area, so its answers are its own.
class Bot {
public:
    Bot(boost::asio::io_context& io, int index, int board_chunks, int actions);
    Bot(const Bot&) = delete;
    Bot& operator=(const Bot&) = delete;
    ~Bot();

    void connect(const boost::asio::ip::tcp::endpoint& server, std::function<void()> on_joined);
    void run_actions(std::function<void()> on_done);
    void stop_counting() { counting = false; }
    // Records, while the actions run, the chunk frames of the bot's own opens into `script`.
    void record_answers(AnswerScript* script) { answers = script; }
    const BotStats& stats() const { return stats_; }
    // Why the bot gave up (a lost or refused connection), which stops the loop.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    void handle_message(const yv::message::MessageWrapper& wrapper);
    void next_action();
    void await_chunk(int x, int y);
    void fail(const std::string& what);
    void record_answer(const yv::Coordinates& chunk);

    boost::asio::io_context& io;
    BotConnection connection;
    boost::asio::steady_timer timer;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    yv::Board board;
    int index;
    int board_chunks;
    int actions;
    int done_actions = 0;
    int chunks_seen = 0;
    bool joining = false;
    bool counting = false;
    bool waiting = false;
    yv::Coordinates awaited{0, 0};
    Clock::time_point sent_at;
    Clock::time_point join_started;
    std::function<void()> on_joined;
    std::function<void()> on_done;
    AnswerScript* answers = nullptr;
    BotStats stats_;
    std::optional<std::string> failure_;
};

}  // namespace yvload
