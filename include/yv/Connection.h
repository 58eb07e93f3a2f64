#pragma once

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/signals2/signal.hpp>

#include "yarv.pb.h"
#include "yv/Frame.h"
#include "yv/FrameParser.h"

namespace yv::server {

// One accepted client. Held through shared pointers: every pending read keeps its
// connection alive, so a handler may remove the very connection whose message it is
// handling.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Pointer = std::shared_ptr<Connection>;

    explicit Connection(boost::asio::io_context& io_context);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    boost::asio::ip::tcp::socket& socket() { return socket_; }
    const boost::asio::ip::tcp::socket& socket() const { return socket_; }

    // Stores the peer's endpoint and starts reading. Fails (and starts nothing) when the
    // peer is already gone.
    bool start(boost::system::error_code& ec);

    void sendMessage(const message::MessageWrapper& wrapper);
    // Queues an encoded frame; a broadcast shares one buffer among all connections.
    void send_frame(const FrameBuffer& frame);

    // Ends the connection for good: nothing is dispatched from it any more, and closing
    // the socket makes its pending operations finish and let go of it.
    void close();
    bool is_closed() const { return closed; }

    boost::asio::ip::tcp::endpoint remote_endpoint() const { return remote_endpoint_; }

    // Each message read, and one PLAYER_QUIT when the connection is lost.
    boost::signals2::signal<void(Connection&, message::MessageWrapper&)> ev_message_received;

private:
    void start_read();
    void read_callback(const boost::system::error_code& ec, size_t n);
    void dispatch(std::string_view payload);
    void connection_closed();

    boost::asio::ip::tcp::socket socket_;
    boost::asio::ip::tcp::endpoint remote_endpoint_;
    FrameParser parser;
    WriteQueue writes;
    bool closed = false;
};

}  // namespace yv::server
