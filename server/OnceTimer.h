#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace yv::server {

// Runs a handler once, a while after the first of several calls asking for it: work
// gathered meanwhile goes out together.
class OnceTimer {
public:
    explicit OnceTimer(boost::asio::io_context& ctx) : timer(ctx) {}

    // Runs `handler` after `delay` unless a run is already due, which stays as it is.
    void arm(std::chrono::steady_clock::duration delay, std::function<void()> handler) {
        if (armed) return;
        armed = true;
        timer.expires_after(delay);
        timer.async_wait([this, handler = std::move(handler)](const boost::system::error_code& error) {
            if (error) return;
            armed = false;
            handler();
        });
    }
    void cancel() {
        timer.cancel();
        armed = false;
    }

private:
    boost::asio::steady_timer timer;
    bool armed = false;
};

}  // namespace yv::server
