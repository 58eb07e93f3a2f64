#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/signals2/signal.hpp>

#include "yarv.pb.h"
#include "Connection.h"
#include "ConnectionLimits.h"
#include "EventMap.h"
#include "Frame.h"
#include "Peers.h"

namespace yv::server {

// The listening socket and the accepted connections; hands every message to the handlers
// in `event_map` and writes to one, all, or all but one connection.
class ConnectionManager {
public:
    // Opens, binds and listens; throws boost::system::system_error naming the failed step.
    // `before_socket_writes` runs before any connection writes to its socket.
    ConnectionManager(boost::asio::io_context& ctx, const boost::asio::ip::tcp::endpoint& endpoint,
                      std::function<void()> before_socket_writes = {});
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Starts accepting and runs the event loop until it stops.
    void start();
    // Stops accepting, closes every connection, tells what the log left out and stops the
    // event loop.
    void stop();

    void send_all(const message::MessageWrapper& wrapper);
    void send_all(const FrameBuffer& frame);
    void send_all_other(Connection& excluded, const message::MessageWrapper& wrapper);
    // Sends `wrapper` to every connection at the end of this turn of the loop, in one
    // buffer with the others sent this way, and before anything else is sent to all. A
    // wave of departures then costs one frame per connection instead of one per departure.
    void send_all_batched(const message::MessageWrapper& wrapper);
    // Sends `frame` to one connection as part of a broadcast to some: after the frames
    // batched for all, as send_all does.
    void send_to(Connection& connection, const FrameBuffer& frame);
    void disconnect(Connection& to_disconnect);

    boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor.local_endpoint(); }
    size_t connection_count() const { return connections.size(); }

    EventMap<message::MessageWrapper_Type, Connection&, const message::MessageWrapper&> event_map;
    // A connection was accepted, before any message of it.
    boost::signals2::signal<void(Connection&)> ev_accepted;

private:
    using Clock = std::chrono::steady_clock;

    void start_accept();
    void handle_accept(const Connection::Pointer& connection, const boost::system::error_code& error);
    void pause_accepting(const boost::system::error_code& error);
    // True (and the connection closed) when it may not stay.
    bool refuse(Connection& connection, const PeerKey& peer, Clock::time_point now);
    bool at_capacity();
    void start_sweep();
    void sweep();
    void message_handler(Connection& connection, message::MessageWrapper& message);
    void flush_batched();

    boost::asio::io_context& io_context;
    const std::function<void()> before_socket_writes;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer accept_pause;
    boost::asio::steady_timer sweep_timer;
    ConnectionLimits limits;
    Peers peers;
    // In order of acceptance; a list, so that removing one costs the same however many there are.
    std::list<Connection::Pointer> connections;
    std::unordered_map<const Connection*, std::list<Connection::Pointer>::iterator> positions;
    std::string batched;
    bool accept_failing = false;
    size_t refused_at_capacity = 0;
    Clock::time_point last_refusal_report{};
    size_t connections_at_last_trim = 0;
};

}  // namespace yv::server
