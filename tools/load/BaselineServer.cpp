/*
 * Runs the baseline server's accept, read and dispatch loop on one io_context. Each accepted
 * socket becomes a shared Peer kept in `peers`, and its reads feed that peer's frame parser. Every
 * parsed MessageWrapper goes to handle, which pushes answer frames onto the peers' write queues.
 * The asynchronous handlers hold the Peer's shared_ptr, so a peer lives on after leaving the list
 * until its pending handler returns.
 */
#include "BaselineServer.h"

#include <algorithm>

namespace yvload {

namespace asio = boost::asio;
using yv::message::MessageWrapper;

// The write queue is built on the socket, so `socket` must stay declared before `writes`: members
// are initialised in declaration order.
struct BaselineServer::Peer {
    explicit Peer(asio::io_context& io) : socket(io), writes(socket) {}
    asio::ip::tcp::socket socket;
    yv::WriteQueue writes;
    yv::FrameParser parser;
};

BaselineServer::BaselineServer(asio::io_context& io, unsigned short port, int board_chunks,
                               std::optional<AnswerScript> answers)
    : io(io), acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port)),
      board_chunks(std::max(1, board_chunks)), answers(std::move(answers)) {}

void BaselineServer::start_accept() {
    auto peer = std::make_shared<Peer>(io);
    acceptor.async_accept(peer->socket, [this, peer](const boost::system::error_code& ec) {
        if (!ec) {
            peer->socket.set_option(asio::ip::tcp::no_delay(true));
            peers.push_back(peer);
            start_read(peer);
        }
        // Accepting again after an error as well keeps the listener running.
        start_accept();
    });
}

void BaselineServer::start_read(const std::shared_ptr<Peer>& peer) {
    auto room = peer->parser.prepare();
    peer->socket.async_read_some(asio::buffer(room.data(), room.size()),
                                 [this, peer](const boost::system::error_code& ec, size_t n) {
                                     if (ec) {
                                         // On a read error or close the peer leaves the list; the
                                         // lambda's copy of the shared_ptr keeps it alive until
                                         // return.
                                         peers.remove(peer);
                                         return;
                                     }
                                     peer->parser.commit(n);
                                     // Unparsable payloads are skipped and the handler always asks
                                     // to go on. An oversized frame drops the peer, and reading
                                     // resumes only when drain_frames returns true.
                                     const bool read_on = yv::drain_frames(
                                         peer->parser,
                                         [&](std::string_view payload) {
                                             MessageWrapper wrapper;
                                             if (wrapper.ParseFromArray(payload.data(), static_cast<int>(payload.size())))
                                                 handle(peer, wrapper);
                                             return true;
                                         },
                                         [&](uint32_t) { peers.remove(peer); });
                                     if (read_on) start_read(peer);
                                 });
}

yv::FrameBuffer BaselineServer::chunk_frame(int x, int y) const {
    MessageWrapper m;
    m.set_type(MessageWrapper::CHUNK_BYTES);
    m.mutable_chunkbytes()->set_x(x);
    m.mutable_chunkbytes()->set_y(y);
    // Every chunk frame carries 256 data bytes, the length Bot::handle_message requires before it
    // deserializes a chunk.
    m.mutable_chunkbytes()->set_data(std::string(256, '\0'));
    return yv::encode_frame(m);
}

void BaselineServer::send_all(const yv::FrameBuffer& frame, const Peer* except) {
    for (const auto& peer : peers)
        if (peer.get() != except) peer->writes.push(frame);
}

void BaselineServer::handle(const std::shared_ptr<Peer>& peer, const MessageWrapper& wrapper) {
    // The shift divides by 16 rounding down, so square 17 falls in chunk 1 and square -1 in chunk
    // -1.
    auto chunk_of = [](int v) { return v >> 4; };
    switch (wrapper.type()) {
        case MessageWrapper::PLAYER_JOIN: {
            MessageWrapper relay = wrapper;
            relay.mutable_player()->set_id(1);
            send_all(yv::encode_frame(relay), peer.get());
            MessageWrapper welcome;
            welcome.set_type(MessageWrapper::WELCOME);
            welcome.mutable_welcome()->set_version(1);
            // The joiner is already in `peers`, so this counts the others: the third peer to join
            // is told 2.
            welcome.mutable_welcome()->set_nplayers(static_cast<int>(peers.size()) - 1);
            peer->writes.push(yv::encode_frame(welcome));
            // The board goes to the newcomer, in batches of frames as the server does.
            auto batch = std::make_shared<std::string>();
            for (int i = 0; i < board_chunks; ++i) {
                batch->append(*chunk_frame(i, 0));
                // Frames accumulate until the batch passes 128 KiB, and the last chunk flushes
                // whatever remains, so no frame is left behind.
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
        case MessageWrapper::SQUARE_OPEN: {
            const yv::Coordinates chunk(chunk_of(wrapper.squareopen().x()), chunk_of(wrapper.squareopen().y()));
            // With no script, or no recorded answer for this chunk, the open gets one frame of its
            // own chunk.
            const auto* sent = answers ? answers->answers_to(chunk) : nullptr;
            if (!sent) {
                send_all(chunk_frame(chunk.x(), chunk.y()));
                break;
            }
            for (const auto& c : *sent) send_all(chunk_frame(c.x(), c.y()));
            break;
        }
        case MessageWrapper::SQUARE_FLAG:
            send_all(chunk_frame(chunk_of(wrapper.squareflag().x()), chunk_of(wrapper.squareflag().y())));
            break;
        default: break;
    }
}

}  // namespace yvload
