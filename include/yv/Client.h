#pragma once

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/signals2/signal.hpp>

#include "yarv.pb.h"
#include "yv/EventMap.h"
#include "yv/Frame.h"
#include "yv/FrameParser.h"
#include "yv/WriteQueue.h"

namespace yv {

// The client's connection to the server: resolves, connects to the first address that
// accepts, and dispatches every message it reads by type. A lost server, an unknown host
// or a host that refuses raises std::runtime_error out of the event loop, with the text
// meant for the user.
class Client {
public:
    explicit Client(boost::asio::io_context& io_service);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Starts resolving and returns at once.
    void connect(const std::string& ip, const std::string& port);
    // Tries the endpoints in turn until one accepts.
    void connect(std::vector<boost::asio::ip::tcp::endpoint> endpoints);

    // Sends one frame. Messages handed over before the connection is up wait for it and go
    // out after those sent from ev_connected.
    void send_message(const message::MessageWrapper& wrapper);

    const boost::asio::ip::tcp::socket& socket() const { return socket_; }

    EventMap<message::MessageWrapper_Type, const message::MessageWrapper&> event_map;
    boost::signals2::signal<void()> ev_connected;

private:
    void handle_resolve(const boost::system::error_code& ec,
                        const boost::asio::ip::tcp::resolver::results_type& results);
    void start_connect();
    void handle_connect(const boost::system::error_code& ec);
    void set_keepalive();
    void start_read();
    void read_callback(const boost::system::error_code& ec, size_t n);
    void message_callback(std::string_view payload);
    static void write_callback(const boost::system::error_code& ec);

    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::io_context& io_service;
    std::vector<boost::asio::ip::tcp::endpoint> endpoints;
    size_t next_endpoint = 0;
    // For the error messages: the host name being looked up, and why the last endpoint
    // tried did not accept.
    std::string looked_up;
    boost::system::error_code last_connect_error;
    bool connected = false;
    std::vector<FrameBuffer> held;
    FrameParser parser;
    WriteQueue writes;
};

}  // namespace yv
