#include "CrowdBot.h"

#include <algorithm>

namespace yvload {

namespace asio = boost::asio;
using yv::message::MessageWrapper;

namespace {

// A join has settled when nothing came for this long after all it asked about.
constexpr auto quiet_join = std::chrono::milliseconds(200);

int64_t chunk_key(int cx, int cy) { return static_cast<int64_t>(cx) << 32 | static_cast<uint32_t>(cy); }

// The chunk of a square: 16 squares a side, rounding down for negative coordinates too.
int64_t chunk_of_square(int x, int y) { return chunk_key(x >> 4, y >> 4); }

// How many chunks the server's area reaches from the cursor's chunk for a view of
// `squares` along one axis.
int area_reach(int squares) { return (std::clamp(squares, 1, 512) + 15) / 16 + 1; }

}  // namespace

CrowdBot::CrowdBot(asio::io_context& io, int index, int x, int y, std::optional<View> view, int board_chunks)
    : connection(io), timer(io), index(index), x(x), y(y), view(view), board_chunks(board_chunks),
      rng(static_cast<unsigned>(index) * 2654435761u + 17u) {}

CrowdBot::~CrowdBot() {
    *alive = false;
}

void CrowdBot::connect(const asio::ip::tcp::endpoint& server) {
    connection.connect(
        server,
        [this] {
            MessageWrapper join;
            join.set_type(MessageWrapper::PLAYER_JOIN);
            auto* player = join.mutable_player();
            player->set_x(x);
            player->set_y(y);
            player->set_name("crowd " + std::to_string(index));
            if (view) {
                player->set_view_width(view->width);
                player->set_view_height(view->height);
            }
            join_started = last_frame = Clock::now();
            connection.send(join);
        },
        [this](const MessageWrapper& wrapper) {
            ++frames_;
            last_frame = Clock::now();
            handle_message(wrapper);
        },
        [this](const std::string& what) {
            if (!failure_) failure_ = "bot " + std::to_string(index) + ": " + what;
            stop_acting();
        });
}

void CrowdBot::handle_message(const MessageWrapper& wrapper) {
    switch (wrapper.type()) {
        case MessageWrapper::WELCOME: handle_welcome(wrapper); break;
        case MessageWrapper::CHUNK_REQUEST:
            if (wrapper.has_chunksummary()) handle_summary(wrapper.chunksummary());
            break;
        case MessageWrapper::CHUNK_BYTES:
            // Chunks of a whole-board feed are nobody's answer; this bot never asks for one.
            if (!wrapper.chunkbytes().whole_board()) handle_chunk(wrapper.chunkbytes());
            break;
        default: break;
    }
}

// A server serving by area gets asked which chunks of the area are on the board: the join
// is over when those have all come. Otherwise the whole board comes.
void CrowdBot::handle_welcome(const MessageWrapper& wrapper) {
    if (welcomed) return;
    welcomed = true;
    by_area = wrapper.welcome().areas() && view;
    if (!by_area) return;
    const int rx = area_reach(view->width), ry = area_reach(view->height);
    MessageWrapper request;
    request.set_type(MessageWrapper::CHUNK_REQUEST);
    auto* ask = request.mutable_chunkrequest();
    ask->set_x((x >> 4) - rx);
    ask->set_y((y >> 4) - ry);
    ask->set_width(2 * rx + 1);
    ask->set_height(2 * ry + 1);
    connection.send(request);
}

void CrowdBot::handle_summary(const yv::message::ChunkSummary& summary) {
    if (joined() || !by_area || summary_known) return;
    summary_known = true;
    const std::string& states = summary.states();
    for (int row = 0; row < summary.height(); ++row)
        for (int column = 0; column < summary.width(); ++column) {
            const size_t i = static_cast<size_t>(row * summary.width() + column);
            if (i / 4 >= states.size()) break;
            const int state = (static_cast<unsigned char>(states[i / 4]) >> (2 * (i % 4))) & 3;
            const int64_t key = chunk_key(summary.x() + column, summary.y() + row);
            if (state != 0 && !join_chunks.contains(key)) join_chunks_missing.insert(key);
        }
    join_chunks.clear();
    if (join_chunks_missing.empty()) finish_join(Clock::now());
}

void CrowdBot::handle_chunk(const yv::message::ChunkBytes& chunk) {
    const int64_t key = chunk_key(chunk.x(), chunk.y());
    if (!joined() && welcomed) {
        if (!by_area) {
            if (++whole_board_chunks >= board_chunks) finish_join(Clock::now());
        } else if (!summary_known) {
            join_chunks.insert(key);
        } else if (join_chunks_missing.erase(key) && join_chunks_missing.empty()) {
            finish_join(Clock::now());
        }
    }
    // The oldest flag on that chunk is the one answered: a bot's flags on one chunk are
    // answered in order, and other bots rarely touch the same chunk.
    auto answered = std::find_if(in_flight.begin(), in_flight.end(), [&](const Flag& f) { return f.chunk == key; });
    if (answered != in_flight.end()) {
        stats_.flag_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - answered->sent).count());
        in_flight.erase(answered);
    }
}

void CrowdBot::finish_join(Clock::time_point at) {
    stats_.join_ms = std::chrono::duration<double, std::milli>(at - join_started).count();
    stats_.join_bytes = connection.bytes_read();
}

void CrowdBot::settle_quiet_join(Clock::time_point now) {
    if (joined() || failure_ || !welcomed || (by_area && !summary_known)) return;
    if (now - last_frame < quiet_join) return;
    stats_.join_went_quiet = true;
    finish_join(last_frame);
}

void CrowdBot::start_acting(Clock::time_point first, Clock::duration every) {
    if (failure_) return;
    acting = true;
    next_action = first;
    period = every;
    schedule_action();
}

void CrowdBot::stop_acting() {
    acting = false;
    timer.cancel();
}

void CrowdBot::schedule_action() {
    // Paced from absolute times, so a late turn of the loop does not slow the bot down.
    timer.expires_at(next_action);
    timer.async_wait([this, alive = alive](const boost::system::error_code& ec) {
        if (!*alive || ec || !acting) return;
        act();
        next_action += period;
        schedule_action();
    });
}

void CrowdBot::act() {
    if (std::bernoulli_distribution(0.5)(rng)) {
        static constexpr int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        const auto& step = steps[std::uniform_int_distribution<int>(0, 3)(rng)];
        x += step[0];
        y += step[1];
        MessageWrapper move;
        move.set_type(MessageWrapper::CURSOR_MOVE);
        move.mutable_cursormove()->set_x(x);
        move.mutable_cursormove()->set_y(y);
        connection.send(move);
        return;
    }
    // Flags and unflags alternate, so the board does not fill with this bot's flags.
    if (flagged) {
        send_flag(flagged->first, flagged->second);
        flagged.reset();
    } else {
        std::uniform_int_distribution<int> next_to(-1, 1);
        flagged = std::pair{x + next_to(rng), y + next_to(rng)};
        send_flag(flagged->first, flagged->second);
    }
}

void CrowdBot::send_flag(int fx, int fy) {
    MessageWrapper flag;
    flag.set_type(MessageWrapper::SQUARE_FLAG);
    flag.mutable_squareflag()->set_x(fx);
    flag.mutable_squareflag()->set_y(fy);
    connection.send(flag);
    in_flight.push_back({chunk_of_square(fx, fy), Clock::now()});
    ++stats_.flags;
}

void CrowdBot::give_up_flags_before(Clock::time_point cutoff) {
    // Answered flags leave from anywhere in the queue; the rest stay in the order sent.
    while (!in_flight.empty() && in_flight.front().sent < cutoff) {
        in_flight.pop_front();
        ++stats_.unanswered;
    }
}

}  // namespace yvload
