/*
 * A player bot that connects, joins, and then, every `pace`, sends one random open, flag or cursor
 * move at coordinates in [-area, area]. Every frame it receives counts toward `frames_` and
 * `last_frame_`. Each 256-byte CHUNK_BYTES frame is decoded, checked for mines that are not
 * opened, and stored in a client-mode board. The timer callback holds a copy of the shared `alive`
 * flag, which the destructor clears, so a wait that completes after the bot is gone does nothing.
 */
#include "SoakBot.h"

namespace yvload {

namespace asio = boost::asio;
using yv::message::MessageWrapper;

SoakBot::SoakBot(asio::io_context& io, int index, int area, std::chrono::milliseconds pace)
    : connection(io), timer(io), board_(yv::ChunkGenerator(0, 0)), rng(static_cast<unsigned>(index) * 7919u + 1),
      area(area), pace(pace) {
    board_.set_client_mode(true);
}

SoakBot::~SoakBot() {
    *alive = false;
}

void SoakBot::connect(const asio::ip::tcp::endpoint& server) {
    connection.connect(
        server,
        [this] {
            // Actions start only once connected, right after the join is sent.
            connection.send_join();
            schedule_action();
        },
        [this](const MessageWrapper& wrapper) { handle_message(wrapper); },
        [this](const std::string&) { broken_ = true; });
}

void SoakBot::handle_message(const MessageWrapper& wrapper) {
    ++frames_;
    last_frame_ = Clock::now();
    // Other frames, and chunk frames of any other size, still count above but are not decoded.
    if (wrapper.type() != MessageWrapper::CHUNK_BYTES || wrapper.chunkbytes().data().size() != 256) return;
    yv::Chunk chunk;
    chunk.deserialize(wrapper.chunkbytes().data().data());
    // A chunk leaks when any square in it is a mine that is not opened.
    if (!chunk.all_squares([](const yv::Square& s) { return s.state == yv::SquareState::OPENED || !s.is_mine; }))
        ++leaked_mines_;
    board_.add_chunk(yv::Coordinates(wrapper.chunkbytes().x(), wrapper.chunkbytes().y()), chunk);
}

void SoakBot::schedule_action() {
    timer.expires_after(pace);
    // `alive` is captured by value, so this copy of the shared pointer outlives the bot and can
    // still be read here.
    timer.async_wait([this, alive = alive](const boost::system::error_code& ec) {
        // Once the bot stops acting, its connection breaks or the wait is cancelled, no new wait
        // is scheduled and the loop ends.
        if (!*alive || ec || !acting || broken_) return;
        act();
        schedule_action();
    });
}

void SoakBot::act() {
    std::uniform_int_distribution<int> coordinate(-area, area);
    std::uniform_int_distribution<int> kind(0, 9);
    int x = coordinate(rng), y = coordinate(rng);
    MessageWrapper m;
    // Values 0 to 4 open (half the actions), 5 to 7 flag (three in ten), and 8 to 9 move the
    // cursor (one in ten).
    int k = kind(rng);
    if (k < 5) {
        m.set_type(MessageWrapper::SQUARE_OPEN);
        m.mutable_squareopen()->set_x(x);
        m.mutable_squareopen()->set_y(y);
    } else if (k < 8) {
        m.set_type(MessageWrapper::SQUARE_FLAG);
        m.mutable_squareflag()->set_x(x);
        m.mutable_squareflag()->set_y(y);
    } else {
        m.set_type(MessageWrapper::CURSOR_MOVE);
        m.mutable_cursormove()->set_x(x);
        m.mutable_cursormove()->set_y(y);
    }
    connection.send(m);
}

}  // namespace yvload
