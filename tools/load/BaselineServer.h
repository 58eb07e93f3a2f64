#pragma once

#include <list>
#include <memory>

// Boost 1.74's asio.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include "AnswerScript.h"
#include "Frame.h"
#include "FrameParser.h"
#include "WriteQueue.h"

namespace yvload {

// The limit to measure the game server against: a bare single-threaded server that
// speaks the same frames with no game behind them. It answers a join with WELCOME and
// `board_chunks` chunk frames to the joiner, a flag with one chunk frame to everyone, an
// open with the chunk frames of its recorded answer (one frame when it has none) to
// everyone, and relays cursor moves to the others.
class BaselineServer {
public:
    BaselineServer(boost::asio::io_context& io, unsigned short port, int board_chunks,
                   std::optional<AnswerScript> answers = std::nullopt);
    void start() { start_accept(); }

private:
    struct Peer;
    void start_accept();
    void start_read(const std::shared_ptr<Peer>& peer);
    void handle(const std::shared_ptr<Peer>& peer, const yv::message::MessageWrapper& wrapper);
    void send_all(const yv::FrameBuffer& frame, const Peer* except = nullptr);
    yv::FrameBuffer chunk_frame(int x, int y) const;

    boost::asio::io_context& io;
    boost::asio::ip::tcp::acceptor acceptor;
    int board_chunks;
    std::optional<AnswerScript> answers;
    std::list<std::shared_ptr<Peer>> peers;
};

}  // namespace yvload
