#include "Bot.h"

#include <iostream>

#include "Utils.h"

namespace yvload {

namespace asio = boost::asio;
using yv::message::MessageWrapper;

namespace {

constexpr auto answer_timeout = std::chrono::seconds(5);

// Far from the generated board and from every other bot.
int area_x(int index) { return 1'000'000 + index * 16 * 256; }
constexpr int flag_row = 40'008;
constexpr int open_row = 41'000 * 16;
// Opens land in every fourth chunk of the bot's area along x and y, from these chunks on.
int first_open_chunk_x(int index) { return (area_x(index) + 8) >> 4; }
constexpr int first_open_chunk_y = (open_row + 8) >> 4;
constexpr int open_spacing = 4;
constexpr int opens_per_row = 64;

}  // namespace

Bot::Bot(asio::io_context& io, int index, int board_chunks, int actions)
    : io(io), connection(io), timer(io), board(yv::ChunkGenerator(0, 0)), index(index), board_chunks(board_chunks),
      actions(actions) {
    board.set_client_mode(true);
}

Bot::~Bot() {
    *alive = false;
}

void Bot::connect(const asio::ip::tcp::endpoint& server, std::function<void()> joined) {
    on_joined = std::move(joined);
    connection.connect(
        server,
        [this] {
            joining = true;
            join_started = Clock::now();
            connection.send_join();
        },
        [this](const MessageWrapper& wrapper) {
            if (counting) ++stats_.frames;
            handle_message(wrapper);
        },
        [this](const std::string& what) { fail(what); });
}

void Bot::run_actions(std::function<void()> done) {
    on_done = std::move(done);
    counting = true;
    next_action();
}

void Bot::fail(const std::string& what) {
    // The run ends through the loop, so every bot and server is torn down in order.
    if (!failure_) failure_ = "bot " + std::to_string(index) + ": " + what;
    io.stop();
}

void Bot::handle_message(const MessageWrapper& wrapper) {
    if (wrapper.type() != MessageWrapper::CHUNK_BYTES) return;
    const auto& bytes = wrapper.chunkbytes();
    if (bytes.data().size() == 256) {
        yv::Chunk chunk;
        chunk.deserialize(bytes.data().data());
        board.add_chunk(yv::Coordinates(bytes.x(), bytes.y()), chunk);
    }
    if (counting && answers) record_answer(yv::Coordinates(bytes.x(), bytes.y()));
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

// A chunk near the bot's opens belongs to the answer of the nearest open: the chunks a
// mine hit renumbers are next to it, and a flood fill rarely reaches two chunks away.
void Bot::record_answer(const yv::Coordinates& chunk) {
    const int dx = chunk.x() - first_open_chunk_x(index);
    const int dy = chunk.y() - first_open_chunk_y;
    const int half = open_spacing / 2;
    if (dx < -half || dx >= opens_per_row * open_spacing - half || dy < -half) return;
    const int column = (dx + half) / open_spacing, row = (dy + half) / open_spacing;
    answers->record(yv::Coordinates(first_open_chunk_x(index) + column * open_spacing,
                                    first_open_chunk_y + row * open_spacing),
                    chunk);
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
            connection.send(m);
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
            connection.send(m);
            await_chunk(x, flag_row);
            return;
        }
        default: {  // open the middle of a chunk nobody has touched yet
            int x = x0 + 8 + 16 * open_spacing * ((j / 4) % opens_per_row);
            int y = open_row + 8 + 16 * open_spacing * (j / (4 * opens_per_row));
            m.set_type(MessageWrapper::SQUARE_OPEN);
            m.mutable_squareopen()->set_x(x);
            m.mutable_squareopen()->set_y(y);
            connection.send(m);
            await_chunk(x, y);
            return;
        }
    }
}

}  // namespace yvload
