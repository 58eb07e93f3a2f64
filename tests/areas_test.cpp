// Clients that tell their view hear of the part of the world they look at: their area's
// chunks at their join and as it moves, the changes in it, the cursors in it at once and
// the others in batches; the rest of the board by asking. Clients that tell nothing hear
// of everything, as before.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Barrier.h"
#include "FrameSocket.h"
#include "Messages.h"
#include "OldClient.h"
#include "ServerProcess.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;
using yvtest::ChunkAt;
using yvtest::client_message;
using yvtest::FrameSocket;
using Frames = std::vector<MessageWrapper>;

// The board: chunks (-20..19) x (-20..19), all closed.
constexpr int LOW = -20;
constexpr int HIGH = 19;

std::map<ChunkAt, std::string> grid_board() {
    std::map<ChunkAt, std::string> chunks;
    for (int x = LOW; x <= HIGH; ++x)
        for (int y = LOW; y <= HIGH; ++y) chunks[{x, y}] = std::string(256, '\0');
    return chunks;
}

// The chunks on the board within `reach` chunks of `centre`, as a view of 16 * (reach - 1)
// squares reaches.
std::set<ChunkAt> on_board_around(ChunkAt centre, int reach_x, int reach_y) {
    std::set<ChunkAt> out;
    for (int x = centre.first - reach_x; x <= centre.first + reach_x; ++x)
        for (int y = centre.second - reach_y; y <= centre.second + reach_y; ++y)
            if (x >= LOW && x <= HIGH && y >= LOW && y <= HIGH) out.insert({x, y});
    return out;
}

MessageWrapper join_with_view(int x, int y, int width, int height) {
    MessageWrapper join = client_message(MessageWrapper::PLAYER_JOIN, x, y);
    join.mutable_player()->set_view_width(width);
    join.mutable_player()->set_view_height(height);
    return join;
}

MessageWrapper window_request(int x, int y, int width, int height) {
    MessageWrapper request = client_message(MessageWrapper::CHUNK_REQUEST, x, y);
    request.mutable_chunkrequest()->set_width(width);
    request.mutable_chunkrequest()->set_height(height);
    return request;
}

MessageWrapper whole_board_request(bool start) {
    MessageWrapper request = client_message(MessageWrapper::CHUNK_REQUEST);
    request.mutable_chunkrequest()->set_whole_board(start);
    return request;
}

// Reads `n` frames and the chunks they carry, each of which must come once.
std::set<ChunkAt> receive_chunks_once(FrameSocket& s, size_t n) {
    std::set<ChunkAt> got;
    for (const auto& m : s.receive_n(n)) {
        EXPECT_EQ(m.type(), MessageWrapper::CHUNK_BYTES) << yvtest::describe({m});
        EXPECT_TRUE(got.insert({m.chunkbytes().x(), m.chunkbytes().y()}).second)
            << "chunk (" << m.chunkbytes().x() << ", " << m.chunkbytes().y() << ") came twice";
    }
    return got;
}

class AreasTest : public ::testing::Test {
protected:
    void start(const std::map<ChunkAt, std::string>& board, nlohmann::json rc = nlohmann::json::object()) {
        for (const char* key : {"max_actions_per_second", "max_action_burst"})
            if (!rc.contains(key)) rc[key] = 1e9;
        for (const char* key : {"max_connections_per_peer", "max_connections_per_second"})
            if (!rc.contains(key)) rc[key] = 0;
        yvtest::write_file(dir.file(".yvrc"), rc.dump());
        yvtest::write_file(dir.file("save.yv"), yvtest::save_file(board));
        server = std::make_unique<yvtest::ServerProcess>(dir.path());
    }

    ~AreasTest() override {
        if (server) {
            EXPECT_EQ(server->stop(), std::optional<int>(0)) << server->log();
        }
    }

    // Joins with a view of `width` x `height` squares at square (x, y) and reads the chunks
    // of its area: those `expected`, each once.
    std::unique_ptr<FrameSocket> area_player(int x, int y, int width, int height, const std::set<ChunkAt>& expected) {
        auto s = std::make_unique<FrameSocket>(server->port());
        s->send(join_with_view(x, y, width, height));
        auto welcome = s->receive();
        EXPECT_TRUE(welcome && welcome->type() == MessageWrapper::WELCOME && welcome->welcome().areas());
        EXPECT_EQ(receive_chunks_once(*s, expected.size()), expected);
        return s;
    }

    // Joins without a view and reads the whole board.
    std::unique_ptr<FrameSocket> board_player(size_t chunks) {
        auto s = std::make_unique<FrameSocket>(server->port());
        s->send(client_message(MessageWrapper::PLAYER_JOIN, 0, 0));
        auto welcome = s->receive();
        EXPECT_TRUE(welcome && welcome->type() == MessageWrapper::WELCOME && !welcome->welcome().has_areas());
        EXPECT_EQ(s->receive_n(chunks).size(), chunks);
        return s;
    }

    yvtest::TempDir dir;
    std::unique_ptr<yvtest::ServerProcess> server;
};

// What each of a near player (area around the origin), a far one (around chunk (15, 15))
// and one without a view hears of a change or a move. Each reader's barrier is its own
// request for a chunk it alone asks for; the one without a view hears the others'
// requests too, which are left out of what it heard.
TEST_F(AreasTest, ChangesAndCursorsGoToTheSessionsThatLookThere) {
    start(grid_board());
    // 32 x 16 squares: 3 chunks across and 2 down either way, with the margin.
    auto near = area_player(0, 0, 32, 16, on_board_around({0, 0}, 3, 2));
    auto far = area_player(16 * 15, 16 * 15, 32, 16, on_board_around({15, 15}, 3, 2));
    auto whole = board_player(grid_board().size());
    const std::map<FrameSocket*, ChunkAt> barrier{{near.get(), {3, 2}}, {far.get(), {18, 17}}, {whole.get(), {-19, 19}}};
    auto heard = [&](FrameSocket& s) {
        Frames frames = yvtest::frames_until_barrier(s, barrier.at(&s));
        std::erase_if(frames, [&](const MessageWrapper& m) {
            for (const auto& [reader, chunk] : barrier)
                if (m.type() == MessageWrapper::CHUNK_BYTES && ChunkAt{m.chunkbytes().x(), m.chunkbytes().y()} == chunk)
                    return true;
            return false;
        });
        return frames;
    };

    struct Case {
        const char* what;
        FrameSocket* actor;
        MessageWrapper action;
        MessageWrapper::Type heard_as;
        bool near_hears, far_hears, whole_hears;
    };
    const Case cases[] = {
        {"a flag near the origin", whole.get(), client_message(MessageWrapper::SQUARE_FLAG, 5, 5),
         MessageWrapper::CHUNK_BYTES, true, false, true},
        {"a flag in chunk (15, 15)", whole.get(), client_message(MessageWrapper::SQUARE_FLAG, 16 * 15 + 1, 16 * 15 + 1),
         MessageWrapper::CHUNK_BYTES, false, true, true},
        {"a flag in nobody's area", whole.get(), client_message(MessageWrapper::SQUARE_FLAG, -16 * 10, -16 * 10),
         MessageWrapper::CHUNK_BYTES, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.actor->send(c.action);
        const std::pair<FrameSocket*, bool> readers[] = {
            {near.get(), c.near_hears}, {far.get(), c.far_hears}, {whole.get(), c.whole_hears}};
        for (const auto& [reader, hears] : readers) {
            const Frames frames = heard(*reader);
            const bool got = std::any_of(frames.begin(), frames.end(),
                                         [&](const MessageWrapper& m) { return m.type() == c.heard_as; });
            EXPECT_EQ(got, hears) << "reader " << barrier.at(reader).first << ": " << yvtest::describe(frames);
        }
    }

    // Cursors: at once to those who can see the square, a second later to the others. The
    // batch timer starts with the first move, so each check is a round trip well within it.
    whole->send(client_message(MessageWrapper::CURSOR_MOVE, 7, 7));
    auto moved_to = [](int x, int y) {
        return [x, y](const MessageWrapper& m) {
            return m.type() == MessageWrapper::CURSOR_MOVE && m.cursormove().x() == x && m.cursormove().y() == y;
        };
    };
    auto heard_move = [&](FrameSocket& s, int x, int y) {
        const Frames frames = heard(s);
        return std::any_of(frames.begin(), frames.end(), moved_to(x, y));
    };
    EXPECT_TRUE(heard_move(*near, 7, 7));
    EXPECT_FALSE(heard_move(*far, 7, 7));
    EXPECT_TRUE(yvtest::frames_before(*far, moved_to(7, 7), 3s)) << "the far player never heard where the other went";

    far->send(client_message(MessageWrapper::CURSOR_MOVE, 16 * 15 + 2, 16 * 15));
    EXPECT_TRUE(heard_move(*whole, 16 * 15 + 2, 16 * 15));
    EXPECT_FALSE(heard_move(*near, 16 * 15 + 2, 16 * 15));
    EXPECT_TRUE(yvtest::frames_before(*near, moved_to(16 * 15 + 2, 16 * 15), 3s));
}

// The area follows the cursor and a resize: what comes into it arrives, each chunk once,
// and nothing else.
TEST_F(AreasTest, AChangedAreaSendsWhatCameIntoItOnce) {
    start(grid_board());
    auto player = area_player(0, 0, 32, 16, on_board_around({0, 0}, 3, 2));
    struct Step {
        MessageWrapper move;
        std::set<ChunkAt> before, after;
    };
    auto move = [](int x, int y, int width = 0, int height = 0) {
        MessageWrapper m = client_message(MessageWrapper::CURSOR_MOVE, x, y);
        if (width) m.mutable_cursormove()->set_view_width(width);
        if (height) m.mutable_cursormove()->set_view_height(height);
        return m;
    };
    const Step steps[] = {
        {move(5, 5), on_board_around({0, 0}, 3, 2), on_board_around({0, 0}, 3, 2)},
        {move(16, 0), on_board_around({0, 0}, 3, 2), on_board_around({1, 0}, 3, 2)},
        {move(16 * 15, 16 * 15), on_board_around({1, 0}, 3, 2), on_board_around({15, 15}, 3, 2)},
        // Wider: 64 squares are 4 chunks, 5 with the margin.
        {move(16 * 15, 16 * 15, 64, 16), on_board_around({15, 15}, 3, 2), on_board_around({15, 15}, 5, 2)},
    };
    for (const Step& step : steps) {
        player->send(step.move);
        std::set<ChunkAt> fresh;
        for (const ChunkAt& c : step.after)
            if (!step.before.count(c)) fresh.insert(c);
        EXPECT_EQ(receive_chunks_once(*player, fresh.size()), fresh);
        EXPECT_TRUE(yvtest::nothing_before_barrier(*player, *step.after.begin()));
    }
}

// The states of a window of chunks, two bits each; a window wider than 64 is cut to it.
TEST_F(AreasTest, AMapWindowIsSummarisedTwoBitsAChunk) {
    std::string progress(256, '\0'), cleared(256, '\x01');
    progress[0] = '\x01';
    start({{{0, 0}, std::string(256, '\0')}, {{1, 0}, progress}, {{2, 0}, cleared}});
    auto player = area_player(16 * 100, 0, 16, 16, {});

    player->send(window_request(-1, 0, 4, 1));
    auto answer = player->receive();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->type(), MessageWrapper::CHUNK_REQUEST);
    const auto& summary = answer->chunksummary();
    EXPECT_EQ(summary.x(), -1);
    EXPECT_EQ(summary.width(), 4);
    EXPECT_EQ(summary.height(), 1);
    // absent, untouched, in progress, cleared: 0, 1, 2, 3 from the lowest bits.
    EXPECT_EQ(summary.states(), std::string(1, static_cast<char>(0b11'10'01'00)));

    player->send(window_request(0, 0, 1000, -5));
    answer = player->receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->chunksummary().width(), 64);
    EXPECT_EQ(answer->chunksummary().height(), 1);
    EXPECT_EQ(answer->chunksummary().states().size(), 16u);
}

// Windows asked faster than they can go out wait in a short queue, the newest kept.
TEST_F(AreasTest, WaitingMapWindowsAreBounded) {
    start(grid_board());
    auto player = area_player(16 * 100, 0, 16, 16, {});
    constexpr int ASKED = 200;
    std::string requests;
    for (int i = 0; i < ASKED; ++i) requests += yvtest::frame_bytes(window_request(i * 64, 0, 64, 64));
    player->send_raw(requests);
    const auto before_last = yvtest::frames_before(*player, [](const MessageWrapper& m) {
        return m.has_chunksummary() && m.chunksummary().x() == (ASKED - 1) * 64;
    });
    ASSERT_TRUE(before_last) << "the newest window was not answered";
    EXPECT_LT(before_last->size(), static_cast<size_t>(ASKED / 2));
    EXPECT_TRUE(yvtest::nothing_before_barrier(*player, ChunkAt{0, 0}));
}

// The whole board on request: its size, every chunk marked, then its end; or nothing more
// once cancelled.
TEST_F(AreasTest, TheWholeBoardComesOnRequestAndStopsWhenCancelled) {
    const auto board = grid_board();
    start(board);
    auto player = area_player(0, 0, 16, 16, on_board_around({0, 0}, 2, 2));

    player->send(whole_board_request(true));
    auto state = player->receive();
    ASSERT_TRUE(state && state->has_boardfeedstate());
    EXPECT_EQ(state->boardfeedstate().chunks(), static_cast<int64_t>(board.size()));
    const auto fed = yvtest::frames_before(*player, [](const MessageWrapper& m) {
        return m.has_boardfeedstate() && m.boardfeedstate().done();
    });
    ASSERT_TRUE(fed);
    std::set<ChunkAt> chunks;
    for (const auto& m : *fed) {
        EXPECT_TRUE(m.chunkbytes().whole_board());
        chunks.insert({m.chunkbytes().x(), m.chunkbytes().y()});
    }
    EXPECT_EQ(chunks.size(), board.size());

    // Cancelled: what was queued may still come, then nothing. The barrier is an unmarked
    // copy of chunk (0, 0), which the feed sends marked.
    auto barrier = [&player] {
        player->send(client_message(MessageWrapper::CHUNK_REQUEST, 0, 0));
        return yvtest::frames_before(*player, [](const MessageWrapper& m) {
            return m.type() == MessageWrapper::CHUNK_BYTES && !m.chunkbytes().whole_board() && m.chunkbytes().x() == 0 &&
                   m.chunkbytes().y() == 0;
        });
    };
    player->send(whole_board_request(true));
    player->send(whole_board_request(false));
    ASSERT_TRUE(barrier());
    const auto after = barrier();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty()) << yvtest::describe(*after);
}

// A resize told by a move that came over the budget counts, even once later moves took
// its place: the area widens when the latest move is relayed.
TEST_F(AreasTest, AResizeOverTheBudgetIsNotLost) {
    start(grid_board(), {{"max_actions_per_second", 5}, {"max_action_burst", 5}});
    auto player = area_player(0, 0, 16, 16, on_board_around({0, 0}, 2, 2));
    std::string moves;
    for (int i = 1; i <= 10; ++i) {
        MessageWrapper move = client_message(MessageWrapper::CURSOR_MOVE, 0, 0);
        if (i == 6) {
            move.mutable_cursormove()->set_view_width(64);
            move.mutable_cursormove()->set_view_height(16);
        }
        moves += yvtest::frame_bytes(move);
    }
    player->send_raw(moves);
    std::set<ChunkAt> wider = on_board_around({0, 0}, 5, 2);
    for (const ChunkAt& c : on_board_around({0, 0}, 2, 2)) wider.erase(c);
    EXPECT_EQ(receive_chunks_once(*player, wider.size()), wider);
}

// A player moving faster than its budget is not left where it was: its latest position
// reaches the others once the budget allows.
TEST_F(AreasTest, TheLatestMoveOverTheBudgetStillArrives) {
    start(grid_board(), {{"max_actions_per_second", 5}, {"max_action_burst", 5}});
    auto watcher = board_player(grid_board().size());
    FrameSocket mover(server->port());
    std::string moves;
    for (int i = 1; i <= 40; ++i) moves += yvtest::frame_bytes(client_message(MessageWrapper::CURSOR_MOVE, i, i));
    mover.send_raw(moves);
    const auto before = yvtest::frames_before(*watcher, [](const MessageWrapper& m) {
        return m.type() == MessageWrapper::CURSOR_MOVE && m.cursormove().x() == 40 && m.cursormove().y() == 40;
    }, 5s);
    ASSERT_TRUE(before) << "the last move never arrived";
    // The burst went at once; of the rest only the latest.
    EXPECT_LE(before->size(), 6u) << yvtest::describe(*before);
}

// A client of the first schema next to one with an area: it gets the whole board, every
// change and every move at once, all of which it parses; the other hears of it as of
// anyone.
TEST_F(AreasTest, AClientOfTheFirstSchemaStillGetsEverything) {
    using OldWrapper = yv::old_message::MessageWrapper;
    const auto board = grid_board();
    start(board);
    auto near = area_player(0, 0, 32, 16, on_board_around({0, 0}, 3, 2));

    yvtest::OldClient old(server->port());
    OldWrapper join;
    join.set_type(OldWrapper::PLAYER_JOIN);
    join.mutable_player()->set_x(16 * 10);
    join.mutable_player()->set_y(16 * 10);
    old.send(join);
    auto welcome = old.receive();
    ASSERT_TRUE(welcome && welcome->type() == OldWrapper::WELCOME);
    std::set<ChunkAt> fed;
    while (fed.size() < board.size()) {
        auto m = old.receive();
        ASSERT_TRUE(m) << fed.size() << " chunks arrived";
        if (m->type() == OldWrapper::CHUNK_BYTES) fed.insert({m->chunkbytes().x(), m->chunkbytes().y()});
    }

    // A flag far from the old client and a move: both reach it at once, in this order.
    near->send(client_message(MessageWrapper::SQUARE_FLAG, 1, 1));
    near->send(client_message(MessageWrapper::CURSOR_MOVE, 2, 2));
    std::vector<OldWrapper::Type> heard;
    while (heard.size() < 2) {
        auto m = old.receive();
        ASSERT_TRUE(m) << "heard only " << heard.size();
        if (m->type() == OldWrapper::PLAYER_UPDATE) continue;
        heard.push_back(m->type());
        if (m->type() == OldWrapper::CURSOR_MOVE) {
            EXPECT_EQ(m->cursormove().x(), 2);
        }
    }
    EXPECT_EQ(heard, (std::vector<OldWrapper::Type>{OldWrapper::CHUNK_BYTES, OldWrapper::CURSOR_MOVE}));

    // The old client's move, outside the other's area, reaches it in the next batch.
    OldWrapper move;
    move.set_type(OldWrapper::CURSOR_MOVE);
    move.mutable_cursormove()->set_x(16 * 10 + 1);
    move.mutable_cursormove()->set_y(16 * 10);
    old.send(move);
    EXPECT_TRUE(yvtest::frames_before(*near, [](const MessageWrapper& m) {
        return m.type() == MessageWrapper::CURSOR_MOVE && m.cursormove().x() == 16 * 10 + 1;
    }, 3s));
}

// In a crowd a client hears of the best scores and its own, not of every line that moves:
// a line outside the best 100 goes to its player and to clients without a view.
TEST_F(AreasTest, ScoresBelowTheBestGoOnlyToTheirPlayerAndToClientsWithoutAView) {
    std::string mined(256, '\0');
    mined[1 * 16 + 1] = '\x08';
    nlohmann::json table{{"players", nlohmann::json::array()}};
    for (int i = 0; i < 100; ++i)
        table["players"].push_back({{"name", "p" + std::to_string(i)}, {"squares_opened", 1000 + i}, {"mines_hit", 0}});
    yvtest::write_file(dir.file("save.yv.players"), table.dump());
    start({{{0, 0}, mined}, {{1, 0}, mined}});

    auto joined_as = [&](const std::string& name, bool view) {
        auto s = std::make_unique<FrameSocket>(server->port());
        MessageWrapper join = view ? join_with_view(0, 0, 16, 16) : client_message(MessageWrapper::PLAYER_JOIN);
        join.mutable_player()->set_name(name);
        s->send(join);
        EXPECT_TRUE(yvtest::frames_before(*s, [](const MessageWrapper& m) { return m.type() == MessageWrapper::WELCOME; }));
        return s;
    };
    auto watcher = joined_as("watcher", true);
    auto whole = joined_as("whole", false);
    auto low = joined_as("low", true);
    auto top = joined_as("p99", true);
    auto line_of = [](const std::string& name) {
        return [name](const MessageWrapper& m) {
            return m.type() == MessageWrapper::PLAYER_UPDATE && m.player().name() == name && m.player().mines_hit() == 1;
        };
    };

    // Each sets off a mine: a score change. "low" sorts first, so its line would come first.
    low->send(client_message(MessageWrapper::SQUARE_OPEN, 1, 1));
    top->send(client_message(MessageWrapper::SQUARE_OPEN, 17, 1));
    const auto watched = yvtest::frames_before(*watcher, line_of("p99"));
    ASSERT_TRUE(watched) << "the best line never came";
    EXPECT_FALSE(std::any_of(watched->begin(), watched->end(), line_of("low"))) << "another's low line came";
    EXPECT_TRUE(yvtest::frames_before(*low, line_of("low"))) << "its own line never came";
    const auto seen = yvtest::frames_before(*whole, line_of("p99"));
    ASSERT_TRUE(seen);
    EXPECT_TRUE(std::any_of(seen->begin(), seen->end(), line_of("low"))) << "a client without a view hears of everything";
}

}  // namespace
