#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "Frame.h"

namespace yv {

// The frames waiting to go out on one socket. Frames pushed during one turn of the event
// loop leave together in one gathered write after that turn, and a new write starts only
// when the previous one completed, so frames go out whole and in order.
class WriteQueue {
public:
    using Clock = std::chrono::steady_clock;

    // `before_write`, when given, runs before every write to the socket: the server writes
    // its journal and its log there, so that no peer hears of what they do not hold yet.
    explicit WriteQueue(boost::asio::ip::tcp::socket& socket, std::function<void()> before_write = {});
    ~WriteQueue();
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;

    // `counted` frames count toward queued_bytes(); the others (a board being fed to a
    // joining player at the pace the player reads) are limited by whoever pushes them.
    void push(FrameBuffer frame, bool counted = true);
    // Drops everything still queued and stops writing.
    void close();

    // Memory held by counted frames not yet written: their bytes and their bookkeeping.
    size_t queued_bytes() const;
    // Every byte not yet written.
    size_t unsent_bytes() const;
    // When the queue last made progress: the latest completed write, or the moment it
    // stopped being empty.
    Clock::time_point last_progress() const;

    // Told the result of every completed write.
    void on_write(std::function<void(const boost::system::error_code&)> handler);
    // Called after a write when fewer than `low_water` bytes remain unsent.
    void on_low(size_t low_water, std::function<void()> handler);

private:
    struct State;
    static void flush(const std::shared_ptr<State>& state);
    static void start_write(const std::shared_ptr<State>& state);
    static void handle_write(const std::shared_ptr<State>& state, const boost::system::error_code& ec, size_t n);
    // Shared with the pending write and flush, which find `closed` set once the owner is gone.
    std::shared_ptr<State> state;
};

}  // namespace yv
