#include "Bot.h"

#include <iostream>

#include "yv/Utils.h"

namespace yvload {

namespace asio = boost::asio;
using yv::message::MessageWrapper;

namespace {

constexpr auto answer_timeout = std::chrono::seconds(5);

// Far from the generated board and from every other bot.
int area_x(int index) { return 1'000'000 + index * 16 * 256; }
constexpr int flag_row = 40'008;
constexpr int open_row = 41'000 * 16;

}  // namespace

Bot::Bot(asio::io_context& io, int index, int board_chunks, int actions)
    : io(io), socket(io), timer(io), board(yv::ChunkGenerator(0, 0)), index(index), board_chunks(board_chunks),
      actions(actions) {
    board.set_client_mode(true);
}

Bot::~Bot() {
    *alive = false;
}

void Bot::connect(const asio::ip::tcp::endpoint& server, std::function<void()> joined) {
    on_joined = std::move(joined);
    socket.async_connect(server, [this, alive = alive](const boost::system::error_code& ec) {
        if (!*alive) return;
        if (ec) return fail("connect: " + ec.message());
        socket.set_option(asio::ip::tcp::no_delay(true));
        writes = std::make_unique<yv::WriteQueue>(socket, nullptr);
        start_read();
        MessageWrapper join;
        join.set_type(MessageWrapper::PLAYER_JOIN);
        join.mutable_player()->set_x(0);
        join.mutable_player()->set_y(0);
        joining = true;
        join_started = Clock::now();
        send(join);
    });
}

void Bot::run_actions(std::function<void()> done) {
    on_done = std::move(done);
    counting = true;
    next_action();
}

void Bot::send(const MessageWrapper& wrapper) {
    writes->push(yv::encode_frame(wrapper));
}

void Bot::fail(const std::string& what) {
    std::cerr << "yarv-load: bot " << index << ": " << what << "\n";
    std::exit(1);
}

void Bot::start_read() {
    auto header = std::make_shared<std::array<unsigned char, 4>>();
    asio::async_read(socket, asio::buffer(*header), [this, header, alive = alive](const boost::system::error_code& ec, size_t) {
        if (!*alive) return;
        if (ec) return fail("server closed the connection (" + ec.message() + ")");
        uint32_t length = yv::decode_frame_length(header->data());
        if (length > yv::MAX_FRAME_LENGTH) return fail("oversized frame");
        auto body = std::make_shared<std::string>(length, '\0');
        asio::async_read(socket, asio::buffer(*body), [this, body, alive](const boost::system::error_code& ec, size_t) {
            if (!*alive) return;
            if (ec) return fail("server closed the connection (" + ec.message() + ")");
            MessageWrapper wrapper;
            if (!wrapper.ParseFromString(*body)) return fail("unparsable frame");
            if (counting) ++stats_.frames;
            handle_message(wrapper);
            start_read();
        });
    });
}

void Bot::handle_message(const MessageWrapper& wrapper) {
    if (wrapper.type() != MessageWrapper::CHUNK_BYTES) return;
    const auto& bytes = wrapper.chunkbytes();
    if (bytes.data().size() == 256) {
        yv::Chunk chunk;
        chunk.deserialize(bytes.data().data());
        board.add_chunk(yv::Coordinates(bytes.x(), bytes.y()), chunk);
    }
    if (joining && ++chunks_seen >= board_chunks) {
        joining = false;
        stats_.join_ms = std::chrono::duration<double, std::milli>(Clock::now() - join_started).count();
        if (on_joined) on_joined();
    }
    if (waiting && bytes.x() == awaited.x() && bytes.y() == awaited.y()) {
        waiting = false;
        timer.cancel();
        stats_.latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent_at).count());
        next_action();
    }
}

void Bot::await_chunk(int x, int y) {
    waiting = true;
    awaited = yv::utils::to_chunk_coordinates(yv::Coordinates(x, y));
    sent_at = Clock::now();
    timer.expires_after(answer_timeout);
    timer.async_wait([this, alive = alive](const boost::system::error_code& ec) {
        if (!*alive || ec || !waiting) return;
        waiting = false;
        ++stats_.timeouts;
        next_action();
    });
}

void Bot::next_action() {
    if (done_actions >= actions) {
        if (on_done) {
            auto done = std::move(on_done);
            on_done = nullptr;
            done();
        }
        return;
    }
    int j = done_actions++;
    ++stats_.actions;
    MessageWrapper m;
    int x0 = area_x(index);
    switch (j % 4) {
        case 0: {  // cursor moves get no answer to the mover
            m.set_type(MessageWrapper::CURSOR_MOVE);
            m.mutable_cursormove()->set_x(x0 + j % 64);
            m.mutable_cursormove()->set_y(flag_row);
            send(m);
            asio::post(io, [this, alive = alive] {
                if (*alive) next_action();
            });
            return;
        }
        case 1:
        case 2: {  // flag, then unflag, a square well inside one chunk
            int x = x0 + 4 + (j / 4) % 8;
            m.set_type(MessageWrapper::SQUARE_FLAG);
            m.mutable_squareflag()->set_x(x);
            m.mutable_squareflag()->set_y(flag_row);
            send(m);
            await_chunk(x, flag_row);
            return;
        }
        default: {  // open the middle of a chunk nobody has touched yet
            int x = x0 + 8 + 16 * 4 * ((j / 4) % 64);
            int y = open_row + 8 + 16 * 4 * (j / 256);
            m.set_type(MessageWrapper::SQUARE_OPEN);
            m.mutable_squareopen()->set_x(x);
            m.mutable_squareopen()->set_y(y);
            send(m);
            await_chunk(x, y);
            return;
        }
    }
}

}  // namespace yvload
