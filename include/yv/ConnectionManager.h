#pragma once

#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "yarv.pb.h"
#include "yv/Connection.h"
#include "yv/EventMap.h"
#include "yv/Frame.h"

namespace yv::server {

// The listening socket and the accepted connections; hands every message to the handlers
// in `event_map` and writes to one, all, or all but one connection.
class ConnectionManager {
public:
    // Opens, binds and listens; throws boost::system::system_error naming the failed step.
    ConnectionManager(boost::asio::io_context& ctx, const boost::asio::ip::tcp::endpoint& endpoint);
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Starts accepting and runs the event loop until it stops.
    void start();
    // Stops accepting, closes every connection and stops the event loop.
    void stop();

    void send_all(const message::MessageWrapper& wrapper);
    void send_all(const FrameBuffer& frame);
    void send_all_other(Connection& excluded, const message::MessageWrapper& wrapper);
    void disconnect(Connection& to_disconnect);

    boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor.local_endpoint(); }
    size_t connection_count() const { return connections.size(); }

    EventMap<message::MessageWrapper_Type, Connection&, const message::MessageWrapper&> event_map;

private:
    void start_accept();
    void handle_accept(const Connection::Pointer& connection, const boost::system::error_code& error);
    void message_handler(Connection& connection, message::MessageWrapper& message);

    boost::asio::io_context& io_context;
    boost::asio::ip::tcp::acceptor acceptor;
    // In order of acceptance.
    std::vector<Connection::Pointer> connections;
};

}  // namespace yv::server
