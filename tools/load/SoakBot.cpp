#include "SoakBot.h"

namespace yvload {

namespace asio = boost::asio;
using yv::message::MessageWrapper;

SoakBot::SoakBot(asio::io_context& io, int index, int area, std::chrono::milliseconds pace)
    : socket(io), timer(io), board_(yv::ChunkGenerator(0, 0)), rng(static_cast<unsigned>(index) * 7919u + 1),
      area(area), pace(pace) {
    board_.set_client_mode(true);
}

SoakBot::~SoakBot() {
    *alive = false;
}

void SoakBot::connect(const asio::ip::tcp::endpoint& server) {
    socket.async_connect(server, [this, alive = alive](const boost::system::error_code& ec) {
        if (!*alive) return;
        if (ec) {
            broken_ = true;
            return;
        }
        writes = std::make_unique<yv::WriteQueue>(socket, nullptr);
        start_read();
        MessageWrapper join;
        join.set_type(MessageWrapper::PLAYER_JOIN);
        join.mutable_player()->set_x(0);
        join.mutable_player()->set_y(0);
        writes->push(yv::encode_frame(join));
        schedule_action();
    });
}

void SoakBot::start_read() {
    auto header = std::make_shared<std::array<unsigned char, 4>>();
    asio::async_read(socket, asio::buffer(*header), [this, header, alive = alive](const boost::system::error_code& ec, size_t) {
        if (!*alive) return;
        if (ec) {
            broken_ = true;
            return;
        }
        uint32_t length = yv::decode_frame_length(header->data());
        if (length > yv::MAX_FRAME_LENGTH) {
            broken_ = true;
            return;
        }
        auto body = std::make_shared<std::string>(length, '\0');
        asio::async_read(socket, asio::buffer(*body), [this, body, alive](const boost::system::error_code& ec, size_t) {
            if (!*alive) return;
            MessageWrapper wrapper;
            if (ec || !wrapper.ParseFromString(*body)) {
                broken_ = true;
                return;
            }
            ++frames_;
            last_frame_ = Clock::now();
            if (wrapper.type() == MessageWrapper::CHUNK_BYTES && wrapper.chunkbytes().data().size() == 256) {
                yv::Chunk chunk;
                chunk.deserialize(wrapper.chunkbytes().data().data());
                if (!chunk.all_squares([](const yv::Square& s) { return s.state == yv::SquareState::OPENED || !s.is_mine; }))
                    ++leaked_mines_;
                board_.add_chunk(yv::Coordinates(wrapper.chunkbytes().x(), wrapper.chunkbytes().y()), chunk);
            }
            start_read();
        });
    });
}

void SoakBot::schedule_action() {
    timer.expires_after(pace);
    timer.async_wait([this, alive = alive](const boost::system::error_code& ec) {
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
    writes->push(yv::encode_frame(m));
}

}  // namespace yvload
