#pragma once

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/signals2/signal.hpp>

#include "yarv.pb.h"
#include "EventMap.h"
#include "Frame.h"
#include "FrameParser.h"
#include "Reconnect.h"
#include "WriteQueue.h"

namespace yv {

// The client's connection to the server: resolves, connects to the first address that
// accepts, and dispatches every message it reads by type. An unknown host or a host that
// refuses raises std::runtime_error out of the event loop, with the text meant for the
// user. A lost server is tried again for the minutes of the setting "reconnect_minutes"
// (read at the loss that starts an outage); once they are up, or with none, the loss is
// raised the same way. A peer that shows before any WELCOME that it is no yarv server
// is named as such: on the first connection the client then stops trying (it was never
// a yarv server), during an outage it is one more failed attempt.
class Client {
public:
    explicit Client(boost::asio::io_context& io_service);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Starts resolving and returns at once.
    void connect(const std::string& ip, const std::string& port);
    // Tries the endpoints in turn until one accepts.
    void connect(std::vector<boost::asio::ip::tcp::endpoint> endpoints);

    // Sends one frame. Messages handed over before the first connection is up wait for it
    // and go out after those sent from ev_connected; those handed over while the connection
    // is lost are dropped, so a new connection starts with nothing of the old one.
    void send_message(const message::MessageWrapper& wrapper);

    bool is_connected() const { return connected; }
    const boost::asio::ip::tcp::socket& socket() const { return socket_; }
    boost::asio::io_context& context() { return io_service; }

    EventMap<message::MessageWrapper_Type, const message::MessageWrapper&> event_map;
    // Fired for the first connection and for every new one after a loss.
    boost::signals2::signal<void()> ev_connected;
    // The connection is lost (or an attempt to get it back failed) and the next attempt
    // starts at the time given.
    boost::signals2::signal<void(const ReconnectWait&)> ev_reconnect_wait;
    // The peer is no yarv server: "host:port does not speak yarv: <what it did>", and
    // whether the client goes on trying.
    boost::signals2::signal<void(const std::string&, bool)> ev_not_yarv;
    // The server's notice carried by a frame of any type, cleaned for the terminal; fired
    // after the frame's own handlers, so the notice is what the status line keeps.
    boost::signals2::signal<void(const std::string&)> ev_notice;

private:
    void start_resolve();
    void handle_resolve(const boost::system::error_code& ec,
                        const boost::asio::ip::tcp::resolver::results_type& results);
    void start_connect();
    void handle_connect(const boost::system::error_code& ec);
    void set_keepalive();
    void start_read();
    void read_callback(const boost::system::error_code& ec, size_t n, const char* read);
    void message_callback(std::string_view payload);
    static void write_callback(const boost::system::error_code& ec);
    // Ends the connection and waits to try again, or raises the loss when that is not allowed.
    void connection_lost();
    // Everything of the current connection goes: its socket, what it had half read and
    // what was waiting to be written.
    void drop_connection();
    // What arrived before any WELCOME shows no yarv server is there.
    void not_yarv(const std::string& what);
    std::string peer_name() const;
    // The first bytes of the connection, as the user is told them when they are text.
    std::string first_bytes_shown() const;
    // Waits for the next attempt after a loss or a failed attempt.
    void retry_later();
    void start_attempt();
    void attempt_timed_out(const boost::system::error_code& ec, unsigned attempt);

    boost::asio::ip::tcp::resolver resolver;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::io_context& io_service;
    std::vector<boost::asio::ip::tcp::endpoint> endpoints;
    size_t next_endpoint = 0;
    // For the error messages and for looking up again: the host name and port, and why the
    // last endpoint tried did not accept.
    std::string looked_up;
    std::string service;
    boost::system::error_code last_connect_error;
    bool connected = false;
    // Between a loss and the next connection.
    bool reconnecting = false;
    // This connection's WELCOME arrived; one ever did.
    bool welcomed = false;
    bool ever_welcomed = false;
    // The port holds no yarv server and nothing is tried any more.
    bool stopped = false;
    // The start of what this connection sent before its WELCOME.
    std::string first_bytes;
    // Counts connections and attempts; a completion of an older one finds it changed and
    // does nothing, so nothing of an abandoned socket reaches the current one.
    unsigned generation = 0;
    std::vector<FrameBuffer> held;
    FrameParser parser;
    // One per connection: frames queued for a lost connection go with it.
    std::optional<WriteQueue> writes;
    std::minstd_rand random{std::random_device{}()};
    ReconnectSchedule schedule{[this] { return std::uniform_real_distribution<double>(0.0, 1.0)(random); }};
    boost::asio::steady_timer retry_timer;
    boost::asio::steady_timer attempt_timer;
};

}  // namespace yv
