#pragma once

// Runs an event loop in short steps, so that a test can act between them.

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>

#include "FrameSocket.h"

namespace yvtest {

class LoopRunner {
public:
    explicit LoopRunner(boost::asio::io_context& ctx) : ctx_(ctx) {}

    // One short run of the loop; an error raised on it is kept in `error`.
    void step() {
        try {
            ctx_.run_for(std::chrono::milliseconds(2));
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    }
    // Steps until `pred` holds or `timeout` passes; the last value of `pred`.
    bool run_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!pred() && std::chrono::steady_clock::now() < deadline) step();
        return pred();
    }
    // For a FrameSocket that waits while the loop must go on.
    FrameSocket::Pump pump() {
        return [this] { step(); };
    }

    std::optional<std::string> error;

private:
    boost::asio::io_context& ctx_;
};

}  // namespace yvtest
