#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/signals2/signal.hpp>

#include "yarv.pb.h"
#include "ConnectionLimits.h"
#include "Frame.h"
#include "FrameParser.h"
#include "PeerKey.h"
#include "Peers.h"
#include "WriteQueue.h"

namespace yv::server {

// One accepted client. Held through shared pointers: every pending operation keeps its
// connection alive, so a handler may remove the very connection whose message it is
// handling.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Pointer = std::shared_ptr<Connection>;
    using Clock = std::chrono::steady_clock;

    // `limits` and `peers` belong to the connection manager, which outlives every use of
    // them here; `before_write` runs before every write to the socket.
    Connection(boost::asio::io_context& io_context, const ConnectionLimits& limits, Peers& peers,
               std::function<void()> before_write = {});
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    boost::asio::ip::tcp::socket& socket() { return socket_; }
    const boost::asio::ip::tcp::socket& socket() const { return socket_; }

    // Stores the peer's endpoint and starts reading. Fails (and starts nothing) when the
    // peer is already gone.
    bool start(boost::system::error_code& ec);

    void sendMessage(const message::MessageWrapper& wrapper);
    // Queues an encoded frame; a broadcast shares one buffer among all connections.
    // Frames that are not `counted` do not count toward the output limits.
    void send_frame(const FrameBuffer& frame, bool counted = true);
    // Called after a write when fewer than `low_water` bytes remain unsent.
    void on_write_low(size_t low_water, std::function<void()> handler);

    // Ends the connection for good: nothing is dispatched from it any more, and closing
    // the socket makes its pending operations finish and let go of it.
    void close();
    // Ends the connection from our side: logs why and how much it leaves unsent, closes
    // the socket, and raises the PLAYER_QUIT of a lost connection in a later turn.
    void drop(const std::string& reason);
    // Drops the connection if it has broken one of the limits by `now`.
    void enforce_limits(Clock::time_point now);

    bool joined() const { return joined_; }
    // False once the connection is ending: nothing more it is sent will be written.
    bool open() const { return !closed && !ending; }
    void mark_joined() { joined_ = true; }
    size_t queued_bytes() const { return writes.queued_bytes(); }
    // Every byte not written yet, counted or not.
    size_t unsent_bytes() const { return writes.unsent_bytes(); }

    boost::asio::ip::tcp::endpoint remote_endpoint() const { return remote_endpoint_; }
    // Whose limits it counts toward; set by start().
    const PeerKey& peer_key() const { return peer_key_; }

    // Each message read, and one PLAYER_QUIT when the connection is lost.
    boost::signals2::signal<void(Connection&, message::MessageWrapper&)> ev_message_received;

private:
    void start_read();
    void handle_read(const boost::system::error_code& ec, size_t n);
    // False when reading has to stop.
    bool consume(std::string_view bytes);
    void dispatch(std::string_view payload);
    void connection_closed();
    std::string peer() const;
    // Whether a line about this connection may go to the log now (see Peers).
    bool may_log();

    boost::asio::ip::tcp::socket socket_;
    boost::asio::ip::tcp::endpoint remote_endpoint_;
    PeerKey peer_key_;
    const ConnectionLimits& limits;
    Peers& peers;
    FrameParser parser{MAX_CLIENT_FRAME_LENGTH};
    // Client messages are a few dozen bytes; a read fills at most this much. Reading
    // into a buffer of its own lets the socket try the read at once and wait only when
    // nothing is there, without re-arming its readiness each time.
    std::array<char, 2048> read_buffer;
    WriteQueue writes;
    Clock::time_point accepted_at = Clock::now();
    std::optional<Clock::time_point> frame_started_at;
    std::optional<Clock::time_point> over_soft_limit_since;
    bool joined_ = false;
    bool closed = false;
    // Reading has stopped (the peer left, broke the protocol, or was dropped).
    bool ending = false;
    bool quit_raised = false;
};

}  // namespace yv::server
