/*
 * Runs one TCP session. It reads length-prefixed frames into a FrameParser, decodes each payload
 * into a MessageWrapper and fires ev_message_received for it, and hands outgoing frames to a
 * WriteQueue. start must be called once the socket is accepted: it records the peer and begins a
 * read loop that re-arms itself after each batch of frames. Each pending read holds a shared_ptr
 * to the connection, so the object outlives its owner's list until that read completes. A read
 * error or an oversized frame reaches listeners as a PLAYER_QUIT message, while close only sets
 * closed and shuts the socket.
 */
#include "yv/Connection.h"

#include "yv/Logging.h"

namespace yv::server {

// The completion given to the write queue only logs the outcome of each batch of writes.
Connection::Connection(boost::asio::io_context& io_context)
    : socket_(io_context), writes(socket_, [](const boost::system::error_code& ec) {
          BOOST_LOG_TRIVIAL(debug) << "Write done with error code " << ec;
      }) {}

// On failure ec holds the reason and no read is started, so the connection does nothing further
// unless the caller retries.
bool Connection::start(boost::system::error_code& ec) {
    remote_endpoint_ = socket_.remote_endpoint(ec);
    if (ec) return false;
    // The chunks of one action leave in several writes; with Nagle's algorithm the later
    // ones would wait for the client's delayed acknowledgement of the first (up to 40 ms).
    boost::system::error_code ignored;
    // The result is ignored: without no_delay the connection still works, only with more latency.
    socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    start_read();
    return true;
}

// Encodes the message for this connection alone; ConnectionManager::send_all encodes once and
// shares the frame among many connections.
void Connection::sendMessage(const message::MessageWrapper& wrapper) {
    send_frame(encode_frame(wrapper));
}

void Connection::send_frame(const FrameBuffer& frame) {
    // After close, frames are dropped without error.
    if (closed) return;
    writes.push(frame);
}

void Connection::close() {
    if (closed) return;
    closed = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
}

void Connection::start_read() {
    // The span points into the parser's buffer, so nothing may call prepare or feed on the parser
    // until commit runs in read_callback.
    auto room = parser.prepare();
    socket_.async_read_some(boost::asio::buffer(room.data(), room.size()),
                            [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
                                self->read_callback(ec, n);
                            });
}

void Connection::read_callback(const boost::system::error_code& ec, size_t n) {
    // Removed while the read was pending: the connection is finished with.
    if (closed) return;
    if (ec) {
        // Logs only when the stream ended partway through a frame; a clean end between frames
        // closes without this line.
        if (parser.mid_frame()) BOOST_LOG_TRIVIAL(debug) << "Read done with error code " << ec;
        connection_closed();
        return;
    }
    parser.commit(n);
    // Every complete frame already buffered is dispatched before the next read, and a partial
    // frame stays in the parser for the next one.
    while (true) {
        const auto result = parser.next();
        if (result.status == FrameParser::Status::need_more) break;
        if (result.status == FrameParser::Status::too_long) {
            BOOST_LOG_TRIVIAL(info) << "[net] Refusing a frame of " << result.length << " bytes from "
                                    << remote_endpoint_.address().to_string();
            connection_closed();
            return;
        }
        BOOST_LOG_TRIVIAL(debug) << "Read done with error code " << ec;
        dispatch(result.payload);
        // A handler removed this connection; the frames behind it are not wanted.
        if (closed) return;
    }
    start_read();
}

void Connection::dispatch(std::string_view payload) {
    message::MessageWrapper wrapper;
    switch (parse_payload(payload, wrapper)) {
        case PayloadStatus::ok:
            ev_message_received(*this, wrapper);
            return;
        case PayloadStatus::malformed:
            BOOST_LOG_TRIVIAL(debug) << "[net] Dropping a message that does not parse";
            return;
        case PayloadStatus::incomplete:
            BOOST_LOG_TRIVIAL(debug) << "[net] Dropping a message without " << wrapper.InitializationErrorString();
            return;
    }
}

// Lost peers reach listeners through the same event as real messages, as a PLAYER_QUIT with no
// payload; this neither sets closed nor closes the socket.
void Connection::connection_closed() {
    BOOST_LOG_TRIVIAL(info) << "[net] Connection closed.";
    message::MessageWrapper wrapper;
    wrapper.set_type(message::MessageWrapper::PLAYER_QUIT);
    ev_message_received(*this, wrapper);
}

}  // namespace yv::server
