/*
 * Listens on one TCP endpoint, accepts connections one after another and keeps the started ones in
 * a list. Every message a connection fires is routed into event_map by its type. Construction
 * opens, binds and listens, throwing system_error at the first step that fails. start arms the
 * first accept and then runs the io_context on the calling thread until stop, and each finished
 * accept arms the next. The send_all functions encode a message once and push the same frame to
 * every listed connection. stop and disconnect close connections and drop them from the list.
 */
#include "yv/ConnectionManager.h"

#include <algorithm>

#include <boost/asio/socket_base.hpp>
#include <boost/system/system_error.hpp>

#include "yv/Logging.h"

namespace yv::server {
namespace {

// Throws with the step name as the error's context, so a failed bind is reported as a bind failure
// rather than a bare error code.
void check(const boost::system::error_code& ec, const char* step) {
    if (ec) throw boost::system::system_error(ec, step);
}

}  // namespace

ConnectionManager::ConnectionManager(boost::asio::io_context& ctx, const boost::asio::ip::tcp::endpoint& endpoint)
    : io_context(ctx), acceptor(ctx) {
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    check(ec, "open");
    // Lets a restarted server bind a port that still has connections in TIME_WAIT from an earlier
    // run.
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
    check(ec, "set option");
    acceptor.bind(endpoint, ec);
    check(ec, "bind");
    acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    check(ec, "listen");
}

void ConnectionManager::start() {
    BOOST_LOG_TRIVIAL(info) << "[net] Starting server";
    start_accept();
    // Blocks the calling thread until the io_context stops.
    io_context.run();
}

void ConnectionManager::stop() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    // Closing sets each connection's closed flag, so reads still pending return without firing
    // events.
    for (auto& connection : connections) connection->close();
    connections.clear();
    io_context.stop();
}

void ConnectionManager::start_accept() {
    auto connection = std::make_shared<Connection>(io_context);
    connection->ev_message_received.connect(
        [this](Connection& c, message::MessageWrapper& message) { message_handler(c, message); });
    // The handler holds the shared_ptr, keeping the not yet accepted connection alive while the
    // accept waits.
    acceptor.async_accept(connection->socket(), [this, connection](const boost::system::error_code& error) {
        handle_accept(connection, error);
    });
}

void ConnectionManager::handle_accept(const Connection::Pointer& connection, const boost::system::error_code& error) {
    // Our own stop closed the acceptor.
    if (error == boost::asio::error::operation_aborted) return;
    if (!error) {
        boost::system::error_code ec;
        if (connection->start(ec)) {
            connections.push_back(connection);
            BOOST_LOG_TRIVIAL(info) << "[net] Accepted new connection from "
                                    << connection->remote_endpoint().address().to_string();
        } else {
            BOOST_LOG_TRIVIAL(info) << "[net] Dropping a connection whose peer is already gone: " << ec.message();
            connection->close();
        }
    }
    // Re-armed after success and after any error except cancellation, so one failed accept does
    // not stop the server.
    start_accept();
}

void ConnectionManager::message_handler(Connection& connection, message::MessageWrapper& message) {
    // A PLAYER_QUIT made by Connection::connection_closed arrives here like any message from the
    // peer.
    event_map.fire(message.type(), connection, message);
}

void ConnectionManager::send_all(const message::MessageWrapper& wrapper) {
    send_all(encode_frame(wrapper));
}

void ConnectionManager::send_all(const FrameBuffer& frame) {
    // Every connection queues the same shared buffer; the frame is neither copied nor encoded
    // again.
    for (auto& connection : connections) connection->send_frame(frame);
}

void ConnectionManager::send_all_other(Connection& excluded, const message::MessageWrapper& wrapper) {
    const FrameBuffer frame = encode_frame(wrapper);
    for (auto& connection : connections)
        if (connection.get() != &excluded) connection->send_frame(frame);
}

void ConnectionManager::disconnect(Connection& to_disconnect) {
    auto it = std::find_if(connections.begin(), connections.end(),
                           [&](const Connection::Pointer& c) { return c.get() == &to_disconnect; });
    // An unknown connection is ignored, so disconnecting the same connection twice does nothing
    // the second time.
    if (it == connections.end()) return;
    (*it)->close();
    // The pending operations of the connection may still hold it; they find it closed.
    connections.erase(it);
}

}  // namespace yv::server
