#pragma once

#include <memory>
#include <random>

// Boost 1.74's asio.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include "Bot.h"
#include "BotConnection.h"
#include "Board.h"
#include "Frame.h"

namespace yvload {

// A player doing random opens, flags and cursor moves across a wide area at a steady
// pace. It keeps every chunk the server sends and counts any that gives away a mine.
class SoakBot {
public:
    SoakBot(boost::asio::io_context& io, int index, int area, std::chrono::milliseconds pace);
    SoakBot(const SoakBot&) = delete;
    SoakBot& operator=(const SoakBot&) = delete;
    ~SoakBot();

    void connect(const boost::asio::ip::tcp::endpoint& server);
    void stop_acting() { acting = false; }

    yv::Board& board() { return board_; }
    uint64_t leaked_mines() const { return leaked_mines_; }
    uint64_t frames() const { return frames_; }
    bool broken() const { return broken_; }
    Clock::time_point last_frame() const { return last_frame_; }

private:
    void handle_message(const yv::message::MessageWrapper& wrapper);
    void schedule_action();
    void act();

    BotConnection connection;
    boost::asio::steady_timer timer;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    yv::Board board_;
    std::mt19937 rng;
    int area;
    std::chrono::milliseconds pace;
    bool acting = true;
    bool broken_ = false;
    uint64_t leaked_mines_ = 0;
    uint64_t frames_ = 0;
    Clock::time_point last_frame_ = Clock::now();
};

}  // namespace yvload
