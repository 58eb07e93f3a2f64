#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Boost 1.74's asio.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include "yarv.pb.h"
#include "Frame.h"
#include "FrameParser.h"
#include "WriteQueue.h"

namespace yvload {

// A bot's TCP connection: connects, sends frames through a write queue, and reads frames
// (one frame parser for every kind of bot) until the server closes or the
// connection is destroyed.
class BotConnection {
public:
    using MessageHandler = std::function<void(const yv::message::MessageWrapper&)>;
    using ErrorHandler = std::function<void(const std::string&)>;

    explicit BotConnection(boost::asio::io_context& io) : socket(io) {}
    ~BotConnection() { *alive = false; }
    BotConnection(const BotConnection&) = delete;
    BotConnection& operator=(const BotConnection&) = delete;

    // Connects (from `source` when given), then calls `on_connected` and starts reading.
    void connect(const boost::asio::ip::tcp::endpoint& server, std::function<void()> on_connected,
                 MessageHandler on_message, ErrorHandler on_error,
                 const boost::asio::ip::address& source = {});
    void send(const yv::message::MessageWrapper& wrapper) { writes->push(yv::encode_frame(wrapper)); }
    void send_join();
    // Every byte read from the socket so far, frame headers included.
    uint64_t bytes_read() const { return received; }

private:
    void start_read();

    boost::asio::ip::tcp::socket socket;
    std::unique_ptr<yv::WriteQueue> writes;
    yv::FrameParser parser;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    MessageHandler on_message;
    ErrorHandler on_error;
    uint64_t received = 0;
};

}  // namespace yvload
