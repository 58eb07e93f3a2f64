/*
 * Connects to the game server and carries framed messages both ways. connect resolves the host,
 * then start_connect and handle_connect try each address in turn. Once one answers, the frames
 * queued while unconnected are sent and a read loop begins: each read hands bytes to the parser,
 * and each complete payload goes to the event map by its message type. Every failure (a failed
 * lookup, every address refused, a lost connection, an oversized frame) is thrown from inside an
 * event-loop handler, so it leaves through the caller of the loop's run.
 */
#include "yv/Client.h"

#include <stdexcept>

#include "yv/Config.h"
#include "yv/Keepalive.h"
#include "yv/Logging.h"

namespace yv {
namespace {

// Probe after 1 s of silence, every 30 s, give up after 5: a vanished server is noticed
// about 151 s after the last traffic.
constexpr KeepaliveSettings KEEPALIVE{1, 30, 5};

[[noreturn]] void server_lost() {
    throw std::runtime_error("Server no longer responding");
}

}  // namespace

Client::Client(boost::asio::io_context& io_service)
    : resolver_(io_service), socket_(io_service), io_service(io_service), writes(socket_) {
    writes.on_write(write_callback);
}

void Client::connect(const std::string& ip, const std::string& port) {
    looked_up = ip;
    resolver_.async_resolve(
        ip, port, boost::asio::ip::tcp::resolver::address_configured,
        [this](const boost::system::error_code& ec, const boost::asio::ip::tcp::resolver::results_type& results) {
            handle_resolve(ec, results);
        });
}

void Client::handle_resolve(const boost::system::error_code& ec,
                            const boost::asio::ip::tcp::resolver::results_type& results) {
    if (ec) {
        BOOST_LOG_TRIVIAL(info) << "Error: " << ec.message();
        // The host name is written as a JSON string, so it appears quoted, with any control
        // characters escaped.
        throw std::runtime_error(ec.message() + "\nLooking up the host name " + json(looked_up).dump() + " failed.");
    }
    std::vector<boost::asio::ip::tcp::endpoint> resolved;
    for (const auto& entry : results) resolved.push_back(entry.endpoint());
    connect(std::move(resolved));
}

void Client::connect(std::vector<boost::asio::ip::tcp::endpoint> to_try) {
    endpoints = std::move(to_try);
    next_endpoint = 0;
    start_connect();
}

void Client::start_connect() {
    if (next_endpoint == endpoints.size()) {
        std::string why;
        // With no addresses at all there is no last error to report; otherwise the message names
        // only the last address tried.
        if (!endpoints.empty())
            why = "\nPort " + std::to_string(endpoints.back().port()) + " on " + endpoints.back().address().to_string() +
                  ": " + last_connect_error.message();
        throw std::runtime_error("Unable to connect to specified host: " + config["host"].dump() + why);
    }
    const auto endpoint = endpoints[next_endpoint++];
    socket_.async_connect(endpoint, [this](const boost::system::error_code& ec) { handle_connect(ec); });
}

void Client::handle_connect(const boost::system::error_code& ec) {
    if (ec) {
        last_connect_error = ec;
        boost::system::error_code ignored;
        // Closing discards the failed attempt; async_connect opens the socket again for the next
        // address.
        socket_.close(ignored);
        start_connect();
        return;
    }
    set_keepalive();
    // An open is two frames in quick succession (CLEAR_AT, SQUARE_OPEN); without this the
    // second waits for the server's delayed acknowledgement of the first.
    boost::system::error_code ignored;
    socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    connected = true;
    // Handlers of ev_connected see connected already set, so a message they send is pushed ahead
    // of the frames held before the connection.
    ev_connected();
    for (auto& frame : held) writes.push(std::move(frame));
    held.clear();
    BOOST_LOG_TRIVIAL(info) << "Waiting for packet...";
    start_read();
}

void Client::set_keepalive() {
    if (int failed = yv::set_keepalive(socket_.native_handle(), KEEPALIVE))
        BOOST_LOG_TRIVIAL(info) << "Failed to turn on keepalive (" << failed << ")";
}

void Client::start_read() {
    auto room = parser.prepare();
    socket_.async_read_some(boost::asio::buffer(room.data(), room.size()),
                            [this](const boost::system::error_code& ec, size_t n) { read_callback(ec, n); });
}

void Client::read_callback(const boost::system::error_code& ec, size_t n) {
    if (ec) {
        if (parser.mid_payload()) BOOST_LOG_TRIVIAL(error) << "ERROR! Got code " << ec << "when reading message.";
        BOOST_LOG_TRIVIAL(error) << "ERROR! Got code " << ec << "when reading header.";
        server_lost();
    }
    // Each complete frame in the parser's buffer is handed on before the next read is queued; a
    // length the parser refuses ends the connection.
    parser.commit(n);
    drain_frames(
        parser,
        [this](std::string_view payload) {
            BOOST_LOG_TRIVIAL(info) << "Header read, reading rest of package (length " << payload.size() << ")";
            message_callback(payload);
            BOOST_LOG_TRIVIAL(info) << "Waiting for packet...";
            return true;
        },
        [](uint32_t length) {
            BOOST_LOG_TRIVIAL(error) << "ERROR! The server announced a message of " << length << " bytes.";
            server_lost();
        });
    // Queuing the next read here keeps the loop going; it stops only when an error throws out of
    // this handler.
    start_read();
}

void Client::message_callback(std::string_view payload) {
    BOOST_LOG_TRIVIAL(info) << "Message received.";
    message::MessageWrapper wrapper;
    // Fields the server left out read as their defaults; only bytes that are no message at
    // all are dropped.
    if (parse_payload(payload, wrapper) == PayloadStatus::malformed) {
        BOOST_LOG_TRIVIAL(info) << "Dropping a message that does not parse.";
        return;
    }
    event_map.fire(wrapper.type(), wrapper);
}

void Client::send_message(const message::MessageWrapper& wrapper) {
    BOOST_LOG_TRIVIAL(info) << "Sending message. ";
    auto frame = encode_frame(wrapper);
    // Until a connection succeeds, frames wait in held in the order they were sent.
    if (connected)
        writes.push(std::move(frame));
    else
        held.push_back(std::move(frame));
}

void Client::write_callback(const boost::system::error_code& ec) {
    // Only logs the result; nothing here retries a write or reports a failed one.
    BOOST_LOG_TRIVIAL(info) << "Write done with error code " << ec;
}

}  // namespace yv
