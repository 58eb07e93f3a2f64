/*
 * Connects a bot's socket, optionally from a chosen local address, then reads frames and passes
 * each parsed MessageWrapper to the caller's handler; sends go through a write queue made once the
 * connection is up. Both asynchronous handlers capture the shared `alive` flag and return at once
 * after the connection has been destroyed.
 */
#include "BotConnection.h"

namespace yvload {

namespace asio = boost::asio;
using yv::message::MessageWrapper;

void BotConnection::connect(const asio::ip::tcp::endpoint& server, std::function<void()> on_connected,
                            MessageHandler message_handler, ErrorHandler error_handler,
                            const asio::ip::address& source) {
    on_message = std::move(message_handler);
    on_error = std::move(error_handler);
    // Another loopback address is another host to the server, with budgets of its own.
    if (!source.is_unspecified()) {
        boost::system::error_code ec;
        socket.open(server.protocol(), ec);
        // Port 0 lets the system pick the local port.
        if (!ec) socket.bind(asio::ip::tcp::endpoint(source, 0), ec);
        // A failed open or bind reports through on_error and starts no connect.
        if (ec) return on_error("bind to " + source.to_string() + ": " + ec.message());
    }
    socket.async_connect(server, [this, alive = alive, on_connected](const boost::system::error_code& ec) {
        if (!*alive) return;
        if (ec) return on_error("connect: " + ec.message());
        socket.set_option(asio::ip::tcp::no_delay(true));
        // The write queue exists only from here on, so `send` becomes usable from on_connected
        // onward.
        writes = std::make_unique<yv::WriteQueue>(socket);
        start_read();
        on_connected();
    });
}

void BotConnection::send_join() {
    MessageWrapper join;
    join.set_type(MessageWrapper::PLAYER_JOIN);
    join.mutable_player()->set_x(0);
    join.mutable_player()->set_y(0);
    send(join);
}

void BotConnection::start_read() {
    auto room = parser.prepare();
    socket.async_read_some(asio::buffer(room.data(), room.size()),
                           [this, alive = alive](const boost::system::error_code& ec, size_t n) {
                               if (!*alive) return;
                               if (ec) return on_error("server closed the connection (" + ec.message() + ")");
                               parser.commit(n);
                               // Counts raw bytes as read, before framing, which is why headers
                               // are included.
                               received += n;
                               bool failed = false;
                               yv::drain_frames(
                                   parser,
                                   [&](std::string_view payload) {
                                       MessageWrapper wrapper;
                                       if (!wrapper.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
                                           failed = true;
                                           on_error("unparsable frame");
                                           return false;
                                       }
                                       on_message(wrapper);
                                       // on_message may destroy this connection, so returning
                                       // *alive stops draining frames that belong to a freed
                                       // object.
                                       return *alive;
                                   },
                                   [&](uint32_t) {
                                       failed = true;
                                       on_error("oversized frame");
                                   });
                               // After an unparsable or oversized frame the error handler has run
                               // and no further read is started.
                               if (!failed && *alive) start_read();
                           });
}

}  // namespace yvload
