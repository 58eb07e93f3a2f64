#include "BaselineServer.h"

#include <algorithm>

namespace yvload {

namespace asio = boost::asio;
using yv::message::MessageWrapper;

struct BaselineServer::Peer {
    explicit Peer(asio::io_context& io) : socket(io), writes(socket) {}
    asio::ip::tcp::socket socket;
    yv::WriteQueue writes;
};

BaselineServer::BaselineServer(asio::io_context& io, unsigned short port, int board_chunks)
    : io(io), acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port)),
      board_chunks(std::max(1, board_chunks)) {}

void BaselineServer::start_accept() {
    auto peer = std::make_shared<Peer>(io);
    acceptor.async_accept(peer->socket, [this, peer](const boost::system::error_code& ec) {
        if (!ec) {
            peer->socket.set_option(asio::ip::tcp::no_delay(true));
            peers.push_back(peer);
            start_read(peer);
        }
        start_accept();
    });
}

void BaselineServer::start_read(const std::shared_ptr<Peer>& peer) {
    auto header = std::make_shared<std::array<unsigned char, 4>>();
    asio::async_read(peer->socket, asio::buffer(*header), [this, peer, header](const boost::system::error_code& ec, size_t) {
        if (ec) {
            peers.remove(peer);
            return;
        }
        uint32_t length = yv::decode_frame_length(header->data());
        if (length > yv::MAX_FRAME_LENGTH) {
            peers.remove(peer);
            return;
        }
        auto body = std::make_shared<std::string>(length, '\0');
        asio::async_read(peer->socket, asio::buffer(*body), [this, peer, body](const boost::system::error_code& ec, size_t) {
            if (ec) {
                peers.remove(peer);
                return;
            }
            MessageWrapper wrapper;
            if (wrapper.ParseFromString(*body)) handle(peer, wrapper);
            start_read(peer);
        });
    });
}

yv::FrameBuffer BaselineServer::chunk_frame(int x, int y) const {
    MessageWrapper m;
    m.set_type(MessageWrapper::CHUNK_BYTES);
    m.mutable_chunkbytes()->set_x(x);
    m.mutable_chunkbytes()->set_y(y);
    m.mutable_chunkbytes()->set_data(std::string(256, '\0'));
    return yv::encode_frame(m);
}

void BaselineServer::send_all(const yv::FrameBuffer& frame, const Peer* except) {
    for (const auto& peer : peers)
        if (peer.get() != except) peer->writes.push(frame);
}

void BaselineServer::handle(const std::shared_ptr<Peer>& peer, const MessageWrapper& wrapper) {
    auto chunk_of = [](int v) { return v >> 4; };
    switch (wrapper.type()) {
        case MessageWrapper::PLAYER_JOIN: {
            MessageWrapper relay = wrapper;
            relay.mutable_player()->set_id(1);
            send_all(yv::encode_frame(relay), peer.get());
            MessageWrapper welcome;
            welcome.set_type(MessageWrapper::WELCOME);
            welcome.mutable_welcome()->set_version(1);
            welcome.mutable_welcome()->set_nplayers(static_cast<int>(peers.size()) - 1);
            peer->writes.push(yv::encode_frame(welcome));
            // The board goes to the newcomer, in batches of frames as the server does.
            auto batch = std::make_shared<std::string>();
            for (int i = 0; i < board_chunks; ++i) {
                batch->append(*chunk_frame(i, 0));
                if (batch->size() >= 128 * 1024 || i + 1 == board_chunks) {
                    peer->writes.push(batch);
                    batch = std::make_shared<std::string>();
                }
            }
            break;
        }
        case MessageWrapper::CURSOR_MOVE: {
            MessageWrapper relay = wrapper;
            relay.mutable_cursormove()->set_id(1);
            send_all(yv::encode_frame(relay), peer.get());
            break;
        }
        case MessageWrapper::SQUARE_OPEN:
            send_all(chunk_frame(chunk_of(wrapper.squareopen().x()), chunk_of(wrapper.squareopen().y())));
            break;
        case MessageWrapper::SQUARE_FLAG:
            send_all(chunk_frame(chunk_of(wrapper.squareflag().x()), chunk_of(wrapper.squareflag().y())));
            break;
        default: break;
    }
}

}  // namespace yvload
