/*
 * Runs the client's connection to a server through Boost.Asio: connect() looks the host up,
 * handle_resolve() passes the addresses to start_connect(), which tries them in order, and
 * handle_connect() sets up the writer and the read loop that feeds frames to message_callback().
 * Every asynchronous handler captures `generation` and does nothing once it has changed, so
 * bumping it abandons a lookup, connect or read in flight. A loss goes through connection_lost()
 * and drop_connection() to retry_later(), which waits on `schedule`; each attempt then gets
 * ATTEMPT_TIME.
 */
#include "Client.h"

#include <stdexcept>

#include "Config.h"
#include "Keepalive.h"
#include "Logging.h"
#include "Notice.h"

namespace yv {
namespace {

// Probe after 1 s of silence, every 30 s, give up after 5: a vanished server is noticed
// about 151 s after the last traffic.
constexpr KeepaliveSettings KEEPALIVE{1, 30, 5};

// How long one attempt to get a lost connection back may take (lookup and connect
// together): a host that drops the packets would otherwise hold it for minutes.
constexpr std::chrono::seconds ATTEMPT_TIME{5};

// Of what a peer sent before its WELCOME, this much is kept to tell the user.
constexpr size_t FIRST_BYTES_KEPT = 64;
constexpr size_t FIRST_LINE_SHOWN = 30;

[[noreturn]] void server_lost() {
    throw std::runtime_error("Server no longer responding");
}

// A missing or non-numeric "reconnect_minutes" entry reads as 0, which also skips the log line in
// connection_lost().
double reconnect_minutes() {
    if (!config.contains("reconnect_minutes")) return 0;
    const json& value = config["reconnect_minutes"];
    return value.is_number() ? value.get<double>() : 0;
}

}  // namespace

Client::Client(boost::asio::io_context& io_service)
    : resolver(io_service),
      socket_(io_service),
      io_service(io_service),
      retry_timer(io_service),
      attempt_timer(io_service) {}

void Client::connect(const std::string& ip, const std::string& port) {
    looked_up = ip;
    service = port;
    start_resolve();
}

void Client::start_resolve() {
    // address_configured limits results to address families the host has configured; the captured
    // generation lets a lookup abandoned by attempt_timed_out() or drop_connection() finish
    // without effect.
    resolver.async_resolve(looked_up, service, boost::asio::ip::tcp::resolver::address_configured,
                            [this, attempt = generation](const boost::system::error_code& ec,
                                                         const boost::asio::ip::tcp::resolver::results_type& results) {
                                if (attempt == generation) handle_resolve(ec, results);
                            });
}

void Client::handle_resolve(const boost::system::error_code& ec,
                            const boost::asio::ip::tcp::resolver::results_type& results) {
    if (ec) {
        BOOST_LOG_TRIVIAL(info) << "Error: " << ec.message();
        // While reconnecting, a failed lookup just waits for the next scheduled attempt; on the
        // first connect it ends the client.
        if (reconnecting) {
            retry_later();
            return;
        }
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
    // All addresses tried: the message names the last one and the error handle_connect() kept for
    // it.
    if (next_endpoint == endpoints.size()) {
        if (reconnecting) {
            retry_later();
            return;
        }
        std::string why;
        if (!endpoints.empty())
            why = "\nPort " + std::to_string(endpoints.back().port()) + " on " + endpoints.back().address().to_string() +
                  ": " + last_connect_error.message();
        throw std::runtime_error("Unable to connect to specified host: " + config["host"].dump() + why);
    }
    // The index is advanced before the connect, so peer_name() finds the address in use at
    // next_endpoint - 1.
    const auto endpoint = endpoints[next_endpoint++];
    socket_.async_connect(endpoint, [this, attempt = generation](const boost::system::error_code& ec) {
        if (attempt == generation) handle_connect(ec);
    });
}

void Client::handle_connect(const boost::system::error_code& ec) {
    if (ec) {
        last_connect_error = ec;
        boost::system::error_code ignored;
        // Closed so that the next async_connect opens the socket afresh, which also lets the next
        // address be of the other family.
        socket_.close(ignored);
        start_connect();
        return;
    }
    if (reconnecting) {
        reconnecting = false;
        attempt_timer.cancel();
        BOOST_LOG_TRIVIAL(info) << "Connected to the server again.";
    }
    // Each connection must see a WELCOME again before frames of unknown shape are accepted, and
    // first_bytes restarts for it.
    welcomed = false;
    first_bytes.clear();
    set_keepalive();
    // An open is two frames in quick succession (CLEAR_AT, SQUARE_OPEN); without this the
    // second waits for the server's delayed acknowledgement of the first.
    boost::system::error_code ignored;
    socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    writes.emplace(socket_);
    writes->on_write(write_callback);
    connected = true;
    ev_connected();
    // Frames sent before connecting waited in `held`; they follow any sent during ev_connected(),
    // which go straight to the writer because `connected` is already set.
    for (auto& frame : held) writes->push(std::move(frame));
    held.clear();
    BOOST_LOG_TRIVIAL(debug) << "Waiting for packet...";
    start_read();
}

void Client::set_keepalive() {
    if (int failed = yv::set_keepalive(socket_.native_handle(), KEEPALIVE))
        BOOST_LOG_TRIVIAL(info) << "Failed to turn on keepalive (" << failed << ")";
}

void Client::start_read() {
    // The read goes straight into the parser's free space; its start is captured so
    // read_callback() can copy the first bytes before commit().
    auto room = parser.prepare();
    socket_.async_read_some(boost::asio::buffer(room.data(), room.size()),
                            [this, connection = generation, read = room.data()](const boost::system::error_code& ec,
                                                                                size_t n) {
                                if (connection == generation) read_callback(ec, n, read);
                            });
}

void Client::read_callback(const boost::system::error_code& ec, size_t n, const char* read) {
    if (ec) {
        if (parser.mid_payload()) BOOST_LOG_TRIVIAL(error) << "ERROR! Got code " << ec << "when reading message.";
        BOOST_LOG_TRIVIAL(error) << "ERROR! Got code " << ec << "when reading header.";
        connection_lost();
        return;
    }
    if (!welcomed && first_bytes.size() < FIRST_BYTES_KEPT)
        first_bytes.append(read, std::min(n, FIRST_BYTES_KEPT - first_bytes.size()));
    parser.commit(n);
    const unsigned connection = generation;
    // The frame handler returns false once a message handler has dropped or replaced the
    // connection, which stops the draining; the second handler hears of an announced length taken
    // as an error and, before WELCOME, ends the client as not yarv.
    const bool read_on = drain_frames(
        parser,
        [this, connection](std::string_view payload) {
            BOOST_LOG_TRIVIAL(debug) << "Header read, reading rest of package (length " << payload.size() << ")";
            message_callback(payload);
            BOOST_LOG_TRIVIAL(debug) << "Waiting for packet...";
            return connection == generation;
        },
        [this](uint32_t length) {
            BOOST_LOG_TRIVIAL(error) << "ERROR! The server announced a message of " << length << " bytes.";
            if (welcomed) return;
            const std::string text = first_bytes_shown();
            not_yarv(text.empty() ? "it announced a message of " + std::to_string(length) + " bytes"
                                  : "it sent " + text);
        });
    // A changed generation means the connection was dropped during the handlers, so this read loop
    // ends here.
    if (connection != generation) return;
    if (!read_on) {
        connection_lost();
        return;
    }
    start_read();
}

void Client::message_callback(std::string_view payload) {
    BOOST_LOG_TRIVIAL(debug) << "Message received.";
    message::MessageWrapper wrapper;
    // Fields the server left out read as their defaults; only bytes that are no message at
    // all are dropped.
    const PayloadStatus status = parse_payload(payload, wrapper);
    if (!welcomed) {
        // A yarv server may send others' news before our WELCOME (it tells every connection),
        // but never a frame without a type.
        if (status == PayloadStatus::malformed || !wrapper.has_type()) {
            const std::string text = first_bytes_shown();
            not_yarv(text.empty() ? "it sent " + std::to_string(payload.size()) + " bytes that are no yarv message"
                                  : "it sent " + text);
            return;
        }
        // Only a WELCOME marks the peer as yarv, and it tells the schedule the client has joined.
        if (wrapper.type() == message::MessageWrapper::WELCOME) {
            welcomed = ever_welcomed = true;
            first_bytes.clear();
            schedule.joined(ReconnectSchedule::Clock::now());
        }
    }
    if (status == PayloadStatus::malformed) {
        BOOST_LOG_TRIVIAL(info) << "Dropping a message that does not parse.";
        return;
    }
    event_map.fire(wrapper.type(), wrapper);
    // Checked here rather than per type: a notice may come in a frame of a type nothing
    // else here handles, such as the answer to a refused open or flag.
    if (wrapper.has_notice()) {
        const std::string notice = clean_notice(wrapper.notice());
        if (!notice.empty()) ev_notice(notice);
    }
}

void Client::send_message(const message::MessageWrapper& wrapper) {
    // During an outage messages are dropped rather than queued; before the first connect they wait
    // in `held` for handle_connect().
    if (reconnecting) {
        BOOST_LOG_TRIVIAL(info) << "Not connected, dropping a message.";
        return;
    }
    BOOST_LOG_TRIVIAL(debug) << "Sending message. ";
    auto frame = encode_frame(wrapper);
    if (connected)
        writes->push(std::move(frame));
    else
        held.push_back(std::move(frame));
}

void Client::write_callback(const boost::system::error_code& ec) {
    BOOST_LOG_TRIVIAL(debug) << "Write done with error code " << ec;
}

void Client::connection_lost() {
    const auto now = ReconnectSchedule::Clock::now();
    const double minutes = reconnect_minutes();
    schedule.lost(now, reconnect_allowance(minutes));
    drop_connection();
    if (minutes > 0) BOOST_LOG_TRIVIAL(info) << "Connection lost; trying again for up to " << minutes << " minutes.";
    retry_later();
}

void Client::drop_connection() {
    // Bumping the generation makes every pending lookup, connect and read handler a no-op; the
    // fresh parser drops any half-read frame.
    ++generation;
    connected = false;
    reconnecting = true;
    welcomed = false;
    writes.reset();
    held.clear();
    parser = FrameParser();
    boost::system::error_code ignored;
    socket_.close(ignored);
}

void Client::not_yarv(const std::string& what) {
    const std::string line = peer_name() + " does not speak yarv: " + what;
    BOOST_LOG_TRIVIAL(error) << line;
    // A peer that once sent WELCOME is treated as a lost connection and retried; the flag passed
    // to ev_not_yarv() tells listeners which case this was.
    if (ever_welcomed) {
        connection_lost();
        ev_not_yarv(line, true);
        return;
    }
    // Never a yarv server here: trying again would only knock on the same wrong door.
    drop_connection();
    stopped = true;
    retry_timer.cancel();
    attempt_timer.cancel();
    ev_not_yarv(line, false);
}

std::string Client::peer_name() const {
    // A host containing a colon is an IPv6 literal and is bracketed, e.g. "::1" and port "9000"
    // give "[::1]:9000".
    if (!looked_up.empty())
        return (looked_up.find(':') != std::string::npos ? "[" + looked_up + "]" : looked_up) + ":" + service;
    if (next_endpoint == 0 || next_endpoint > endpoints.size()) return "the server";
    const auto& endpoint = endpoints[next_endpoint - 1];
    const std::string address = endpoint.address().to_string();
    return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

// 'HTTP/1.1 400 Bad Request': the first line, when the first bytes are printable text.
std::string Client::first_bytes_shown() const {
    constexpr size_t looked_at = FRAME_HEADER_SIZE;
    if (first_bytes.size() < looked_at) return "";
    std::string line;
    for (const char c : first_bytes) {
        if (c == '\r' || c == '\n') break;
        // A control or non-ASCII byte before looked_at characters means binary data; after that
        // the line simply ends there.
        if (c < 0x20 || c > 0x7e) {
            if (line.size() < looked_at) return "";
            break;
        }
        line.push_back(c);
    }
    if (line.size() < looked_at) return "";
    // Longer lines are cut: 40 printable characters show as the first 30 followed by an ellipsis.
    if (line.size() > FIRST_LINE_SHOWN) line = line.substr(0, FIRST_LINE_SHOWN) + "\u2026";
    return "'" + line + "'";
}

void Client::retry_later() {
    if (stopped) return;
    const auto at = schedule.next_attempt(ReconnectSchedule::Clock::now());
    // No next attempt means the schedule has given up, and server_lost() throws.
    if (!at) server_lost();
    attempt_timer.cancel();
    ev_reconnect_wait(ReconnectWait{*at, schedule.outage_began(), schedule.deadline()});
    retry_timer.expires_at(*at);
    retry_timer.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) start_attempt();
    });
}

void Client::start_attempt() {
    // A new generation first, so handlers of the previous attempt ignore what closing the socket
    // makes them report.
    ++generation;
    boost::system::error_code ignored;
    socket_.close(ignored);
    BOOST_LOG_TRIVIAL(info) << "Trying to reconnect.";
    attempt_timer.expires_after(ATTEMPT_TIME);
    attempt_timer.async_wait([this, attempt = generation](const boost::system::error_code& ec) {
        attempt_timed_out(ec, attempt);
    });
    // Without a host name the client was given addresses directly, and they are tried again from
    // the first.
    if (looked_up.empty()) {
        next_endpoint = 0;
        start_connect();
    } else {
        start_resolve();
    }
}

void Client::attempt_timed_out(const boost::system::error_code& ec, unsigned attempt) {
    // Ignores a cancelled timer, a timer of an earlier attempt, and one that fires after the
    // connection succeeded.
    if (ec || attempt != generation || !reconnecting) return;
    BOOST_LOG_TRIVIAL(info) << "No answer from the server; giving up this attempt.";
    // Abandon the lookup or connect still running: its completion finds a new generation.
    ++generation;
    // Cancelling the resolver and closing the socket make the running operation complete, and the
    // new generation makes that completion do nothing.
    resolver.cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
    retry_later();
}

}  // namespace yv
