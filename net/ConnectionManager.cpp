#include "ConnectionManager.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/system_error.hpp>

#include "Logging.h"

namespace yv::server {
namespace {

using namespace std::chrono_literals;

// After an accept error (out of descriptors, most likely) the next try waits this long.
constexpr auto ACCEPT_PAUSE = 200ms;
// How often the connections are checked against their timeouts and limits.
constexpr auto SWEEP_INTERVAL = 250ms;
// Descriptors kept for everything but clients: the save, its journal, the log.
constexpr rlim_t DESCRIPTOR_RESERVE = 32;
// Refusals at capacity are reported at most this often.
constexpr auto REFUSAL_REPORT_INTERVAL = 10s;
// After this many connections have gone, the heap is handed back to the system.
constexpr size_t TRIM_AFTER_CLOSED = 256;

void check(const boost::system::error_code& ec, const char* step) {
    if (ec) throw boost::system::system_error(ec, step);
}

size_t descriptor_budget() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return limit.rlim_cur > DESCRIPTOR_RESERVE ? limit.rlim_cur - DESCRIPTOR_RESERVE : 0;
}

}  // namespace

ConnectionManager::ConnectionManager(boost::asio::io_context& ctx, const boost::asio::ip::tcp::endpoint& endpoint,
                                     std::function<void()> before_socket_writes)
    : io_context(ctx), before_socket_writes(std::move(before_socket_writes)), acceptor(ctx), accept_pause(ctx), sweep_timer(ctx), limits(ConnectionLimits::from_config()) {
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    check(ec, "open");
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
    start_sweep();
    io_context.run();
}

void ConnectionManager::stop() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    accept_pause.cancel();
    sweep_timer.cancel();
    for (auto& connection : connections) {
        peers.closed(connection->peer_key());
        connection->close();
    }
    connections.clear();
    positions.clear();
    peers.flush(Clock::now());
    io_context.stop();
}

void ConnectionManager::start_accept() {
    auto connection = std::make_shared<Connection>(io_context, limits, peers, before_socket_writes);
    connection->ev_message_received.connect(
        [this](Connection& c, message::MessageWrapper& message) { message_handler(c, message); });
    acceptor.async_accept(connection->socket(), [this, connection](const boost::system::error_code& error) {
        handle_accept(connection, error);
    });
}

void ConnectionManager::handle_accept(const Connection::Pointer& connection, const boost::system::error_code& error) {
    // Our own stop closed the acceptor.
    if (error == boost::asio::error::operation_aborted) return;
    if (error) return pause_accepting(error);
    if (accept_failing) {
        accept_failing = false;
        BOOST_LOG_TRIVIAL(info) << "[net] Accepting connections again";
    }
    const auto now = Clock::now();
    boost::system::error_code ec;
    const auto endpoint = connection->socket().remote_endpoint(ec);
    const PeerKey peer = ec ? PeerKey{} : PeerKey::of(endpoint.address());
    if (!ec && refuse(*connection, peer, now)) return start_accept();
    if (!ec && connection->start(ec)) {
        positions[connection.get()] = connections.insert(connections.end(), connection);
        peers.opened(peer);
        ev_accepted(*connection);
        if (peers.may_log(peer, now, true))
            BOOST_LOG_TRIVIAL(info) << "[net] Accepted new connection from " << endpoint.address().to_string();
    } else {
        if (peers.may_log(peer, now))
            BOOST_LOG_TRIVIAL(info) << "[net] Dropping a connection whose peer is already gone: " << ec.message();
        connection->close();
    }
    start_accept();
}

// Retrying at once would spin: the pending connection stays in the backlog and the same
// error comes straight back until a descriptor is freed.
void ConnectionManager::pause_accepting(const boost::system::error_code& error) {
    if (!accept_failing) {
        accept_failing = true;
        BOOST_LOG_TRIVIAL(warning) << "[net] Unable to accept connections (" << error.message()
                                   << "); trying again every "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(ACCEPT_PAUSE).count()
                                   << " ms";
    }
    accept_pause.expires_after(ACCEPT_PAUSE);
    accept_pause.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) start_accept();
    });
}

// Refused connections are counted, and told of in the peer's summary, not one by one.
bool ConnectionManager::refuse(Connection& connection, const PeerKey& peer, Clock::time_point now) {
    if (peers.admit(peer, limits, now) == Peers::Admission::admitted && !at_capacity()) return false;
    connection.close();
    return true;
}

bool ConnectionManager::at_capacity() {
    const size_t cap = std::min(limits.max_clients, descriptor_budget());
    if (connections.size() < cap) return false;
    ++refused_at_capacity;
    const auto now = Clock::now();
    if (now - last_refusal_report >= REFUSAL_REPORT_INTERVAL) {
        BOOST_LOG_TRIVIAL(info) << "[net] " << cap << " clients connected; refused " << refused_at_capacity
                                << " more";
        refused_at_capacity = 0;
        last_refusal_report = now;
    }
    return true;
}

void ConnectionManager::start_sweep() {
    sweep_timer.expires_after(SWEEP_INTERVAL);
    sweep_timer.async_wait([this](const boost::system::error_code& ec) {
        if (ec) return;
        sweep();
        start_sweep();
    });
}

void ConnectionManager::sweep() {
    limits = ConnectionLimits::from_config();
    const auto now = Clock::now();
    // Dropping only marks a connection and posts its departure, so the list stays intact.
    for (auto& connection : connections) connection->enforce_limits(now);
    peers.sweep(limits, now);
    // Freed connections leave the heap full of holes; give them back after a wave of
    // departures instead of keeping the peak for good.
    connections_at_last_trim = std::max(connections_at_last_trim, connections.size());
    if (connections_at_last_trim - connections.size() >= TRIM_AFTER_CLOSED) {
        malloc_trim(0);
        connections_at_last_trim = connections.size();
    }
}

void ConnectionManager::message_handler(Connection& connection, message::MessageWrapper& message) {
    event_map.fire(message.type(), connection, message);
}

void ConnectionManager::send_all(const message::MessageWrapper& wrapper) {
    send_all(encode_frame(wrapper));
}

void ConnectionManager::send_all(const FrameBuffer& frame) {
    flush_batched();
    for (auto& connection : connections) connection->send_frame(frame);
}

void ConnectionManager::send_all_other(Connection& excluded, const message::MessageWrapper& wrapper) {
    flush_batched();
    const FrameBuffer frame = encode_frame(wrapper);
    for (auto& connection : connections)
        if (connection.get() != &excluded) connection->send_frame(frame);
}

void ConnectionManager::send_to(Connection& connection, const FrameBuffer& frame) {
    flush_batched();
    connection.send_frame(frame);
}

void ConnectionManager::send_all_batched(const message::MessageWrapper& wrapper) {
    if (batched.empty()) boost::asio::post(io_context, [this] { flush_batched(); });
    append_frame(batched, wrapper);
}

void ConnectionManager::flush_batched() {
    if (batched.empty()) return;
    const FrameBuffer frames = std::make_shared<const std::string>(std::move(batched));
    batched.clear();
    for (auto& connection : connections) connection->send_frame(frames);
}

void ConnectionManager::disconnect(Connection& to_disconnect) {
    auto found = positions.find(&to_disconnect);
    if (found == positions.end()) return;
    const auto it = found->second;
    positions.erase(found);
    peers.closed((*it)->peer_key());
    (*it)->close();
    // The pending operations of the connection may still hold it; they find it closed.
    connections.erase(it);
}

}  // namespace yv::server
