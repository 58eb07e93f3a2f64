#include "BotConnection.h"

namespace yvload {

namespace asio = boost::asio;
using yv::message::MessageWrapper;

void BotConnection::connect(const asio::ip::tcp::endpoint& server, std::function<void()> on_connected,
                            MessageHandler message_handler, ErrorHandler error_handler) {
    on_message = std::move(message_handler);
    on_error = std::move(error_handler);
    socket.async_connect(server, [this, alive = alive, on_connected](const boost::system::error_code& ec) {
        if (!*alive) return;
        if (ec) return on_error("connect: " + ec.message());
        socket.set_option(asio::ip::tcp::no_delay(true));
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
    auto header = std::make_shared<std::array<unsigned char, 4>>();
    asio::async_read(socket, asio::buffer(*header), [this, header, alive = alive](const boost::system::error_code& ec, size_t) {
        if (!*alive) return;
        if (ec) return on_error("server closed the connection (" + ec.message() + ")");
        uint32_t length = yv::decode_frame_length(header->data());
        if (length > yv::MAX_FRAME_LENGTH) return on_error("oversized frame");
        auto body = std::make_shared<std::string>(length, '\0');
        asio::async_read(socket, asio::buffer(*body), [this, body, alive](const boost::system::error_code& ec, size_t) {
            if (!*alive) return;
            if (ec) return on_error("server closed the connection (" + ec.message() + ")");
            MessageWrapper wrapper;
            if (!wrapper.ParseFromString(*body)) return on_error("unparsable frame");
            on_message(wrapper);
            if (*alive) start_read();
        });
    });
}

}  // namespace yvload
