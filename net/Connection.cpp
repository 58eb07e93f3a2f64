#include "Connection.h"

#include <boost/asio/post.hpp>

#include "Keepalive.h"
#include "Logging.h"

namespace yv::server {
namespace {

// A peer that vanished without a FIN or RST is reaped after about 3.5 minutes of silence.
constexpr KeepaliveSettings KEEPALIVE{60, 30, 5};
// An idle connection keeps at most this much of its parser's buffer.
constexpr size_t KEEP_READ_BUFFER = 4096;

long long whole_seconds(Connection::Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

Connection::Connection(boost::asio::io_context& io_context, const ConnectionLimits& limits, Peers& peers,
                       std::function<void()> before_write)
    : socket_(io_context), limits(limits), peers(peers), writes(socket_, std::move(before_write)) {
    writes.on_write([](const boost::system::error_code& ec) {
        BOOST_LOG_TRIVIAL(debug) << "Write done with error code " << ec;
    });
}

bool Connection::start(boost::system::error_code& ec) {
    remote_endpoint_ = socket_.remote_endpoint(ec);
    if (ec) return false;
    peer_key_ = PeerKey::of(remote_endpoint_.address());
    boost::system::error_code ignored;
    // The chunks of one action may leave in several writes; with Nagle's algorithm the
    // later ones would wait for the client's delayed acknowledgement of the first.
    socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    socket_.non_blocking(true, ignored);
    set_keepalive(socket_.native_handle(), KEEPALIVE);
    accepted_at = Clock::now();
    start_read();
    return true;
}

void Connection::sendMessage(const message::MessageWrapper& wrapper) {
    send_frame(encode_frame(wrapper));
}

void Connection::send_frame(const FrameBuffer& frame, bool counted) {
    if (closed || ending) return;
    writes.push(frame, counted);
    if (counted && writes.queued_bytes() > limits.output_hard_limit)
        drop("more than " + std::to_string(limits.output_hard_limit) + " bytes queued");
}

void Connection::on_write_low(size_t low_water, std::function<void()> handler) {
    writes.on_low(low_water, std::move(handler));
}

void Connection::close() {
    if (closed) return;
    closed = true;
    writes.close();
    boost::system::error_code ignored;
    socket_.close(ignored);
}

void Connection::drop(const std::string& reason) {
    if (closed || ending) return;
    ending = true;
    if (may_log())
        BOOST_LOG_TRIVIAL(info) << "[net] Closing the connection from " << peer() << ": " << reason << "; "
                                << writes.unsent_bytes() << " bytes left unsent";
    writes.close();
    boost::system::error_code ignored;
    // A reset, not an orderly close: what the kernel still holds for a peer that does not
    // read is thrown away at once instead of lingering.
    socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
    // Not now: the caller may be walking the very list this connection is removed from.
    boost::asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (!self->closed) self->connection_closed();
    });
}

void Connection::enforce_limits(Clock::time_point now) {
    if (closed || ending) return;
    if (!joined_ && now - accepted_at > limits.join_timeout)
        return drop("no PLAYER_JOIN within " + std::to_string(whole_seconds(limits.join_timeout)) + " s");
    if (frame_started_at && now - *frame_started_at > limits.read_timeout)
        return drop("a frame left unfinished for " + std::to_string(whole_seconds(limits.read_timeout)) + " s");
    if (writes.unsent_bytes() > 0 && now - writes.last_progress() > limits.write_timeout)
        return drop("no write progress for " + std::to_string(whole_seconds(limits.write_timeout)) + " s");
    if (writes.queued_bytes() > limits.output_hard_limit)
        return drop("more than " + std::to_string(limits.output_hard_limit) + " bytes queued");
    if (writes.queued_bytes() <= limits.output_soft_limit) {
        over_soft_limit_since.reset();
    } else if (!over_soft_limit_since) {
        over_soft_limit_since = now;
    } else if (now - *over_soft_limit_since > limits.output_soft_time) {
        drop("more than " + std::to_string(limits.output_soft_limit) + " bytes queued for " +
             std::to_string(whole_seconds(limits.output_soft_time)) + " s");
    }
}

void Connection::start_read() {
    socket_.async_read_some(boost::asio::buffer(read_buffer),
                            [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
                                self->handle_read(ec, n);
                            });
}

void Connection::handle_read(const boost::system::error_code& ec, size_t n) {
    // Removed or dropped while the read was pending: the connection is finished with.
    if (closed || ending) return;
    if (ec) {
        if (parser.mid_frame()) BOOST_LOG_TRIVIAL(debug) << "Read done with error code " << ec;
        connection_closed();
        return;
    }
    // Each completion is a handler of its own, queued behind everyone else's: a peer that
    // keeps sending cannot hold the loop.
    if (consume({read_buffer.data(), n})) start_read();
}

bool Connection::consume(std::string_view bytes) {
    parser.feed(bytes);
    bool completed_one = false;
    const bool read_on = drain_frames(
        parser,
        [&](std::string_view payload) {
            completed_one = true;
            BOOST_LOG_TRIVIAL(debug) << "Read done with error code " << boost::system::error_code();
            dispatch(payload);
            // A handler removed this connection; the frames behind it are not wanted.
            return !closed && !ending;
        },
        [&](uint32_t length) {
            if (may_log())
                BOOST_LOG_TRIVIAL(info) << "[net] Refusing a frame of " << length << " bytes from "
                                        << remote_endpoint_.address().to_string();
            connection_closed();
        });
    if (!read_on) return false;
    // The clock of an unfinished frame starts with its first byte.
    if (!parser.mid_frame())
        frame_started_at.reset();
    else if (completed_one || !frame_started_at)
        frame_started_at = Clock::now();
    parser.shrink(KEEP_READ_BUFFER);
    return true;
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

void Connection::connection_closed() {
    if (quit_raised) return;
    quit_raised = ending = true;
    if (may_log()) BOOST_LOG_TRIVIAL(info) << "[net] Connection closed.";
    message::MessageWrapper wrapper;
    wrapper.set_type(message::MessageWrapper::PLAYER_QUIT);
    ev_message_received(*this, wrapper);
}

bool Connection::may_log() {
    return peers.may_log(peer_key_, Clock::now());
}

std::string Connection::peer() const {
    return remote_endpoint_.address().to_string() + ":" + std::to_string(remote_endpoint_.port());
}

}  // namespace yv::server
