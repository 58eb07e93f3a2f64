/*
 * Drives NetworkGame, the client's proxy for a remote board, through a Client on an io_context
 * that each test runs in small steps through LoopRunner. A few tests start a real server process
 * over a one-chunk save. Most use FakeServer, whose FrameSocket reads and writes the client's
 * frames directly, so exact bytes, order and timing can be checked. A frame sent last, such as the
 * player's cursor move to (-77, 77) or the fake's marker chunk, closes each exchange: frames are
 * handled in order, so its arrival proves everything before it was handled. Board updates, chunk
 * changes, mine hits, chat lines and fetch progress are observed through the game's signals.
 */
#include "NetworkGame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Barrier.h"
#include "FakeServer.h"
#include "FrameSocket.h"
#include "LoopRunner.h"
#include "Messages.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "Config.h"
#include "ImageSaver.h"

namespace {

using namespace std::chrono_literals;
using yv::Coordinates;
using yv::SquareState;
using yv::message::MessageWrapper;
using yvtest::FrameSocket;
using yvtest::expected_id;

// A client and its game proxy on an event loop the test runs in small steps, with the
// start-up's wiring of CHUNK_BYTES.
class Player : public yvtest::LoopRunner {
public:
    // Wires CHUNK_BYTES to the game the way start-up does; without it no chunk reaches the board.
    // board_updates counts every ev_board_update, and most tests wait on its growth as proof that
    // a frame was handled.
    Player() : LoopRunner(ctx), client(ctx), game(client) {
        client.event_map.connect(MessageWrapper::CHUNK_BYTES,
                                 [this](const MessageWrapper& m) { game.chunk_update_handler(m); });
        game.ev_board_update.connect([this] { ++board_updates; });
        game.ev_new_player.connect([this](const yv::message::Player& p) { new_players.push_back(p); });
    }

    // Returns the square as its wire byte, so it can be compared directly with chunk data a server
    // sent.
    uint8_t byte_at(int x, int y) { return game.get(x, y).to_byte(); }

    boost::asio::io_context ctx;
    yv::Client client;
    yv::NetworkGame game;
    int board_updates = 0;
    std::vector<yv::message::Player> new_players;
};

// Against a real server whose board is chunk (0, 0) with one mine at (12, 12).
class NetworkGameServerTest : public ::testing::Test {
protected:
    NetworkGameServerTest() {
        std::string chunk(256, '\0');
        // Chunk data is 256 bytes, row by row, so index 12 * 16 + 12 is square (12, 12).
        chunk[12 * 16 + 12] = 0x08;
        yvtest::write_file(dir.file("save.yv"), yvtest::save_file({{{0, 0}, chunk}}));
        server = std::make_unique<yvtest::ServerProcess>(dir.path());
    }
    // stop returns the exit status, so a crash or hang of the server during any test fails here.
    ~NetworkGameServerTest() override { EXPECT_EQ(server->stop(), std::optional<int>(0)) << server->log(); }

    // Joins with a bare socket and drains what a join brings, so its next receive sees only later
    // traffic.
    std::unique_ptr<FrameSocket> observer() {
        auto s = std::make_unique<FrameSocket>(server->port());
        s->send(yvtest::client_message(MessageWrapper::PLAYER_JOIN));
        s->receive_n(2);  // WELCOME and the board's one chunk
        return s;
    }
    void connect(Player& p) {
        p.client.connect("127.0.0.1", std::to_string(server->port()));
        // Done once the board's one chunk is held.
        ASSERT_TRUE(p.run_until([&] { return p.game.get_chunk(Coordinates(0, 0)).has_value(); }));
    }

    yvtest::LogCapture log;
    yvtest::TempDir dir;
    std::unique_ptr<yvtest::ServerProcess> server;
};

TEST_F(NetworkGameServerTest, ConnectingJoinsAtTheOriginAndTheBoardArrives) {
    auto first = observer();
    auto second = observer();
    first->receive_n(1);  // the second's join
    Player p;
    // Before connecting nothing is held, and an unheld square reads as byte 0.
    EXPECT_FALSE(p.game.get_chunk(Coordinates(0, 0)));
    EXPECT_EQ(p.byte_at(12, 12), 0);
    connect(p);
    EXPECT_GE(p.board_updates, 2);  // the empty board on connect, then the chunk

    const int local_port = p.client.socket().local_endpoint().port();
    auto announced = first->receive();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->type(), MessageWrapper::PLAYER_JOIN);
    EXPECT_EQ(announced->player().x(), 0);
    EXPECT_EQ(announced->player().y(), 0);
    // The expected id comes from the address and port written together with no separator.
    EXPECT_EQ(announced->player().id(), expected_id("127.0.0.1" + std::to_string(local_port)));

    // The two players already there, once each.
    ASSERT_EQ(p.new_players.size(), 2u);
    // Compared as a set, since the two players may be announced in either order.
    std::set<int32_t> ids{p.new_players[0].id(), p.new_players[1].id()};
    EXPECT_EQ(ids, (std::set<int32_t>{expected_id("127.0.0.1" + std::to_string(first->local_port())),
                                      expected_id("127.0.0.1" + std::to_string(second->local_port()))}));
    EXPECT_FALSE(p.error);
}

TEST_F(NetworkGameServerTest, OpensAndFlagsChangeTheBoardOnlyWhenTheServerAnswers) {
    auto watcher = observer();
    Player p;
    connect(p);
    watcher->receive_n(1);  // the join

    p.game.flag_square_handler(12, 12);
    // The flag is only sent; the square stays closed until the server's chunk comes back.
    EXPECT_EQ(p.game.get(12, 12).state, SquareState::CLOSED);
    ASSERT_TRUE(p.run_until([&] { return p.game.get(12, 12).state == SquareState::FLAGGED; }));
    // The client shows the flag but is not told that the square holds a mine.
    EXPECT_FALSE(p.game.get(12, 12).is_mine);

    p.game.open_square_handler(12, 13);
    p.game.open_square_handler(11, 13);
    EXPECT_EQ(p.game.get(12, 13).state, SquareState::CLOSED);
    ASSERT_TRUE(p.run_until([&] { return p.byte_at(12, 13) == 0x11 && p.byte_at(11, 13) == 0x11; }));

    // The local copy is exactly what the server last sent for that chunk.
    std::string last;
    // Keeps the newest chunk (0, 0) the watcher sees until one shows both squares opened. The
    // comparison is then against the same state the player reached.
    while (!(last.size() == 256 && last[13 * 16 + 12] == 0x11 && last[13 * 16 + 11] == 0x11)) {
        auto m = watcher->receive();
        ASSERT_TRUE(m);
        if (m->type() == MessageWrapper::CHUNK_BYTES && m->chunkbytes().x() == 0 && m->chunkbytes().y() == 0)
            last = m->chunkbytes().data();
    }
    // i % 16 and i / 16 walk the chunk row by row, so i = 17 is square (1, 1).
    for (int i = 0; i < 256; ++i) EXPECT_EQ(p.byte_at(i % 16, i / 16), static_cast<uint8_t>(last[i])) << i;
}

// The player's client sends in order, so a cursor move sent now is the next frame the
// server reads unless something was still on its way.
::testing::AssertionResult nothing_before_cursor_move(FrameSocket& peer, Player& p) {
    // (-77, 77) is a position no test sends otherwise, so it marks the end of the stream.
    p.game.cursor_move_handler(-77, 77);
    // Passing p.pump keeps the player's loop running while waiting; without it the move would
    // never be written.
    const auto before = yvtest::frames_before(
        peer,
        [](const MessageWrapper& m) {
            return m.type() == MessageWrapper::CURSOR_MOVE && m.cursormove().x() == -77 && m.cursormove().y() == 77;
        },
        5s, p.pump());
    if (!before) return ::testing::AssertionFailure() << "the cursor move did not arrive";
    if (!before->empty()) return ::testing::AssertionFailure() << "first came " << yvtest::describe(*before);
    return ::testing::AssertionSuccess();
}

class NetworkGameFakeServerTest : public ::testing::Test {
protected:
    // Connects the player and returns the server's side, the PLAYER_JOIN already read.
    FrameSocket connect() {
        // The connect completes on the player's loop, so the fake server accepts only while that
        // loop is pumped.
        p.client.connect("127.0.0.1", std::to_string(server.port()));
        auto peer = server.accept(p.pump());
        if (!peer) throw std::runtime_error("no connection");
        // An empty payload on timeout makes a missing join fail as a mismatch instead of a crash.
        join_payload = peer->receive_payload(5s, p.pump()).value_or("");
        return std::move(*peer);
    }

    yvtest::LogCapture log;
    yvtest::FakeServer server;
    Player p;
    std::string join_payload;
};

TEST_F(NetworkGameFakeServerTest, ActionsSendExactlyTheirMessagesInOrder) {
    auto peer = connect();
    // PLAYER_JOIN in field 11 with x and y 0 and nothing else.
    EXPECT_EQ(join_payload, std::string("\x08\x04\x5A\x04\x08\x00\x10\x00", 8));

    p.game.open_square_handler(3, -2);
    p.game.open_square_handler(5, 6);
    p.game.flag_square_handler(1, 1);
    p.game.cursor_move_handler(7, -8);
    p.game.open_square_handler(9, 9);

    struct Expected {
        MessageWrapper::Type type;
        int x, y;
    };
    // Only the first open is preceded by a CLEAR_AT at the same square. The later open, the flag
    // and the move each go alone.
    const std::vector<Expected> expected{{MessageWrapper::CLEAR_AT, 3, -2},   {MessageWrapper::SQUARE_OPEN, 3, -2},
                                         {MessageWrapper::SQUARE_OPEN, 5, 6}, {MessageWrapper::SQUARE_FLAG, 1, 1},
                                         {MessageWrapper::CURSOR_MOVE, 7, -8}, {MessageWrapper::SQUARE_OPEN, 9, 9}};
    for (const auto& e : expected) {
        auto m = peer.receive(5s, p.pump());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->type(), e.type);
        // Holds only the type and the coordinates, so serialized equality rules out any id or
        // extra sub-message in what was sent.
        MessageWrapper only;
        only.set_type(e.type);
        switch (e.type) {
            case MessageWrapper::CLEAR_AT:
                // The comma operator sets both coordinates in one statement.
                only.mutable_clearat()->set_x(e.x), only.mutable_clearat()->set_y(e.y);
                break;
            case MessageWrapper::SQUARE_OPEN:
                only.mutable_squareopen()->set_x(e.x), only.mutable_squareopen()->set_y(e.y);
                break;
            case MessageWrapper::SQUARE_FLAG:
                only.mutable_squareflag()->set_x(e.x), only.mutable_squareflag()->set_y(e.y);
                break;
            default:
                only.mutable_cursormove()->set_x(e.x), only.mutable_cursormove()->set_y(e.y);
        }
        // Byte for byte: no id, no other sub-message.
        EXPECT_EQ(m->SerializeAsString(), only.SerializeAsString());
    }
    // Nothing else follows the expected frames.
    EXPECT_TRUE(nothing_before_cursor_move(peer, p));
}

TEST_F(NetworkGameFakeServerTest, TheViewSizeGoesWithEveryJoinAndWithTheFirstMoveAfterItChanges) {
    p.game.set_view_size(19, 23);
    auto peer = connect();
    MessageWrapper join;
    ASSERT_TRUE(join.ParseFromString(join_payload));
    EXPECT_EQ(join.player().view_width(), 19);
    EXPECT_EQ(join.player().view_height(), 23);

    struct Step {
        int width, height;  // the view size set before the move
        bool carried;
    };
    // The size travels only when it has changed since it was last sent. 19 x 23 went with the
    // join, so the first move omits it. 26 x 23 is new and travels, the same again does not, and
    // 26 x 40 is new.
    for (const Step& s : {Step{19, 23, false}, Step{26, 23, true}, Step{26, 23, false}, Step{26, 40, true}}) {
        p.game.set_view_size(s.width, s.height);
        p.game.cursor_move_handler(s.width, -s.height);
        auto m = peer.receive(5s, p.pump());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->type(), MessageWrapper::CURSOR_MOVE);
        EXPECT_EQ(m->cursormove().x(), s.width);
        EXPECT_EQ(m->cursormove().has_view_width(), s.carried) << s.width << "x" << s.height;
        EXPECT_EQ(m->cursormove().has_view_height(), s.carried);
        if (s.carried) {
            EXPECT_EQ(m->cursormove().view_width(), s.width);
            EXPECT_EQ(m->cursormove().view_height(), s.height);
        }
    }
}

// areas is set only when true, so welcome(false) leaves the field absent, as a server without
// areas would.
MessageWrapper welcome(bool areas) {
    MessageWrapper w;
    w.set_type(MessageWrapper::WELCOME);
    w.mutable_welcome()->set_version(1);
    w.mutable_welcome()->set_nplayers(0);
    if (areas) w.mutable_welcome()->set_areas(true);
    return w;
}

// Sends the chunks of row `y` from x = 0 to `across` - 1 and waits until the player has
// handled them all.
::testing::AssertionResult send_row(FrameSocket& peer, Player& p, int y, int across) {
    // All frames go out in one write, so the player reads them in a burst.
    std::string bytes;
    for (int x = 0; x < across; ++x) bytes += yvtest::frame_bytes(yvtest::chunk_bytes(x, y, std::string(256, '\x01')));
    // One board update per chunk is what the wait below counts on.
    const int expected = p.board_updates + across;
    peer.send_raw(bytes);
    if (!p.run_until([&] { return p.board_updates == expected; }))
        return ::testing::AssertionFailure() << "row " << y << " did not arrive";
    return ::testing::AssertionSuccess();
}

TEST_F(NetworkGameFakeServerTest, ServedByAreaItHoldsAtMostTheCapAndAlwaysTheChunksAroundTheCursor) {
    Coordinates cursor(0, 0);
    p.game.set_join_position([&] { return cursor; });
    p.game.set_view_size(19, 23);  // the server's area reaches 3 chunks each way
    p.game.set_chunk_cap(500);
    size_t most = 0;
    // Tracks the largest number of chunks held after any update, so even a brief excess over the
    // cap would be seen.
    p.game.ev_board_update.connect([&] { most = std::max(most, p.game.get_chunks().size()); });
    auto peer = connect();
    peer.send(welcome(true));
    // 10,000 chunks, a row at a time, the cursor in the middle of the row being sent.
    for (int y = 0; y < 100; ++y) {
        // The middle of chunk (50, y) in square coordinates; for x that is 50 * 16 + 8 = 808.
        cursor = Coordinates(50 * 16 + 8, y * 16 + 8);
        ASSERT_TRUE(send_row(peer, p, y, 100));
        // Every chunk from up to three rows above through the current row, and within three
        // columns of 50, must still be held. std::min stops the rows at 0 during the first three
        // rows.
        for (int dy = -std::min(y, 3); dy <= 0; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                ASSERT_TRUE(p.game.get_chunk(Coordinates(50 + dx, y + dy))) << y << ": " << dx << ", " << dy;
    }
    EXPECT_LE(most, 500u);
    // Dropped in batches down to about 7/8 of the cap, not one by one nor all at once.
    EXPECT_GE(p.game.get_chunks().size(), 437u);
    // Chunk (0, 0), at the far left of the first row, is the farthest from the last cursor.
    EXPECT_FALSE(p.game.get_chunk(Coordinates(0, 0))) << "the farthest went first";
    EXPECT_FALSE(p.error);
}

TEST_F(NetworkGameFakeServerTest, AServerWithoutAreasGetsTheViewSizeAndEveryChunkIsKept) {
    p.game.set_view_size(19, 23);
    // A cap of 50 against 200 chunks: without areas, nothing is dropped.
    p.game.set_chunk_cap(50);
    auto peer = connect();
    MessageWrapper join;
    ASSERT_TRUE(join.ParseFromString(join_payload));
    EXPECT_EQ(join.player().view_width(), 19);
    peer.send(welcome(false));
    for (int y = 0; y < 4; ++y) ASSERT_TRUE(send_row(peer, p, y, 50));
    EXPECT_EQ(p.game.get_chunks().size(), 200u);
    EXPECT_FALSE(p.game.served_by_area());
}

TEST_F(NetworkGameFakeServerTest, WelcomeAnnouncesOnlyListedPlayersUpToTheirCount) {
    auto peer = connect();
    struct Case {
        int n_players;
        int listed;
        size_t fired;
    };
    // Players announced are the listed ones, capped at the count the WELCOME gives. A count of 5
    // with 2 listed gives 2, a count of 1 with 2 listed gives 1, and a count of 0 fires none even
    // with 3 listed.
    for (const auto& c : std::vector<Case>{{5, 2, 2}, {1, 2, 1}, {0, 0, 0}, {0, 3, 0}}) {
        p.new_players.clear();
        MessageWrapper w;
        w.set_type(MessageWrapper::WELCOME);
        w.mutable_welcome()->set_version(1);
        w.mutable_welcome()->set_nplayers(c.n_players);
        for (int i = 0; i < c.listed; ++i) {
            auto* player = w.mutable_welcome()->add_players();
            player->set_x(i), player->set_y(-i), player->set_id(100 + i);
        }
        peer.send(w);
        // A marker behind it shows the WELCOME has been handled.
        peer.send(yvtest::chunk_bytes(40, 40, std::string(256, '\0')));
        // Read after sending but before the loop runs, so the marker's update is still ahead.
        const int before = p.board_updates;
        ASSERT_TRUE(p.run_until([&] { return p.board_updates > before; }));
        ASSERT_EQ(p.new_players.size(), c.fired);
        for (size_t i = 0; i < c.fired; ++i) {
            EXPECT_EQ(p.new_players[i].id(), 100 + static_cast<int>(i));
            EXPECT_EQ(p.new_players[i].y(), -static_cast<int>(i));
        }
    }
}

TEST_F(NetworkGameFakeServerTest, ASecondChunkReplacesEverySquareOfTheFirst) {
    auto peer = connect();
    // Chunk (-1, 2) covers squares x -16 to -1 and y 32 to 47, so (-16, 32) is its first square.
    peer.send(yvtest::chunk_bytes(-1, 2, std::string(256, '\x21')));  // opened, 2
    ASSERT_TRUE(p.run_until([&] { return p.byte_at(-16, 32) == 0x21; }));
    peer.send(yvtest::chunk_bytes(-1, 2, std::string(256, '\x02')));  // flagged
    ASSERT_TRUE(p.run_until([&] { return p.byte_at(-16, 32) == 0x02; }));
    // Every square took the second chunk's byte; none kept the first chunk's.
    for (int x = -16; x < 0; ++x)
        for (int y = 32; y < 48; ++y) EXPECT_EQ(p.byte_at(x, y), 0x02) << x << "," << y;
    EXPECT_EQ(p.game.get_chunks().size(), 1u);
}

TEST_F(NetworkGameFakeServerTest, ChunksThatComeBackResetOrFinishedAreReported) {
    std::vector<std::pair<Coordinates, yv::ChunkChange>> changes;
    p.game.ev_chunk_change.connect([&](const Coordinates& c, yv::ChunkChange change) { changes.emplace_back(c, change); });
    auto peer = connect();
    // Chunk (4, -2) arrives four times. The first arrival is only stored. Going from one open
    // square to all closed reports a reset. Going back to one open reports nothing. All squares at
    // 0x01 reports cleared.
    std::string one_open(256, '\0');
    one_open[3] = '\x01';
    // First sight tells nothing; then a reset; then the chunk is played to the end.
    for (const std::string& data : {one_open, std::string(256, '\0'), one_open, std::string(256, '\x01')}) {
        const size_t updates = p.board_updates;
        peer.send(yvtest::chunk_bytes(4, -2, data));
        ASSERT_TRUE(p.run_until([&] { return static_cast<size_t>(p.board_updates) > updates; }));
    }
    EXPECT_EQ(changes, (std::vector<std::pair<Coordinates, yv::ChunkChange>>{{Coordinates(4, -2), yv::ChunkChange::reset},
                                                                              {Coordinates(4, -2), yv::ChunkChange::cleared}}));
}

// A server that says who set a mine off is believed, and nothing is guessed from the
// squares: a chunk that was all closed has nothing to guess from.
TEST_F(NetworkGameFakeServerTest, AMineHitTheServerTellsOfIsReportedInsteadOfGuessed) {
    std::vector<std::pair<Coordinates, yv::ChunkChange>> changes;
    p.game.ev_chunk_change.connect([&](const Coordinates& c, yv::ChunkChange change) { changes.emplace_back(c, change); });
    std::vector<std::string> hits;
    p.game.ev_mine_hit.connect([&](const yv::message::MineHit& hit) {
        hits.push_back(std::to_string(hit.x()) + "," + std::to_string(hit.y()) + " " + std::to_string(hit.id()) + " " +
                       hit.name());
    });
    auto peer = connect();
    // Chunk (4, -2) is first seen closed, then told closed again with a hit. Chunk (5, -2) is seen
    // with one open square, then told closed with a hit. Neither produces a chunk change, since
    // told hits replace guessing.
    const std::string closed(256, '\0');
    std::string one_open = closed;
    one_open[3] = '\x01';
    // Builds a closed chunk carrying a MineHit at square (x, y), set off by id 7.
    auto told = [&](int cx, int cy, int x, int y) {
        MessageWrapper w = yvtest::chunk_bytes(cx, cy, closed);
        auto* hit = w.mutable_chunkbytes()->mutable_mine_hit();
        hit->set_x(x);
        hit->set_y(y);
        hit->set_id(7);
        hit->set_name("bob");
        return w;
    };
    for (const MessageWrapper& w : {yvtest::chunk_bytes(4, -2, closed), told(4, -2, 70, -30),
                                    yvtest::chunk_bytes(5, -2, one_open), told(5, -2, 81, -29)}) {
        const int updates = p.board_updates;
        peer.send(w);
        ASSERT_TRUE(p.run_until([&] { return p.board_updates > updates; }));
    }
    EXPECT_EQ(hits, (std::vector<std::string>{"70,-30 7 bob", "81,-29 7 bob"}));
    EXPECT_TRUE(changes.empty());
    // Chunk (5, -2) starts at x 80 and y -32, so its square 3 is (83, -32). It was open before and
    // reads 0 after the reset.
    EXPECT_EQ(p.byte_at(83, -32), 0) << "the reset chunk is stored";
}

TEST_F(NetworkGameFakeServerTest, AChunksMineCountIsKeptWithItAndGoesWithIt) {
    auto peer = connect();
    const auto counted = [](int x, int y, std::optional<int> mines) {
        MessageWrapper w = yvtest::chunk_bytes(x, y, std::string(256, '\0'));
        if (mines) w.mutable_chunkbytes()->set_mines(*mines);
        return w;
    };
    struct Step {
        const char* name;
        std::optional<int> mines;  // sent with chunk (2, 3)
    };
    // A count of 0 is kept as a count, distinct from the missing count an old server's chunk
    // leaves.
    for (const Step& step : std::vector<Step>{{"counted", 12}, {"counted again", 0}, {"an old server's copy", {}}}) {
        SCOPED_TRACE(step.name);
        const int before = p.board_updates;
        peer.send(counted(2, 3, step.mines));
        ASSERT_TRUE(p.run_until([&] { return p.board_updates > before; }));
        EXPECT_EQ(p.game.chunk_mines(Coordinates(2, 3)), step.mines);
    }
    EXPECT_EQ(p.game.chunk_mines(Coordinates(9, 9)), std::nullopt) << "a chunk not held";

    // Served by area past the cap, the far chunk goes and its count with it.
    p.game.set_view_size(16, 16);
    // With a view of 16 x 16 and a cap of 8, the WELCOME with areas makes the cap apply. A row of
    // 9 chunks near the origin then pushes out the farthest chunk, (40, 40).
    p.game.set_chunk_cap(8);
    peer.send(welcome(true));
    const int before = p.board_updates;
    peer.send(counted(40, 40, 5));
    ASSERT_TRUE(p.run_until([&] { return p.board_updates > before; }));
    ASSERT_EQ(p.game.chunk_mines(Coordinates(40, 40)), 5);
    ASSERT_TRUE(send_row(peer, p, 0, 9));
    EXPECT_FALSE(p.game.get_chunk(Coordinates(40, 40)));
    EXPECT_EQ(p.game.chunk_mines(Coordinates(40, 40)), std::nullopt);
    EXPECT_FALSE(p.error);
}

TEST_F(NetworkGameFakeServerTest, AChunkOfTheWrongSizeIsIgnored) {
    auto peer = connect();
    // Tries zero and sizes just around 256. Each bad chunk is followed by a marker, so the checks
    // run after it was handled.
    for (size_t size : {0u, 100u, 255u, 257u}) {
        peer.send(yvtest::chunk_bytes(0, 0, std::string(size, '\x11')));
        peer.send(yvtest::chunk_bytes(9, 9, std::string(256, '\0')));  // marker
        const int before = p.board_updates;
        ASSERT_TRUE(p.run_until([&] { return p.board_updates > before; }));
        EXPECT_FALSE(p.game.get_chunk(Coordinates(0, 0))) << size;
        // The log names both the size and the chunk.
        EXPECT_TRUE(log.contains("Ignoring a chunk update of " + std::to_string(size) + " bytes for chunk (0, 0)"));
    }
    EXPECT_FALSE(p.error);
}

// What arrives before any WELCOME decides whether a yarv server is there at all: one that
// is not is named so and not tried again; after a WELCOME, an oversized frame is a lost
// server as ever.
TEST(NetworkGameStrangeServer, APeerThatIsNoYarvServerIsNamedAndNotTriedAgain) {
    // The same oversized header means a lost server after a WELCOME but a foreign peer before one.
    // Foreign text is quoted up to its first line end, and a long quote is cut with an ellipsis.
    const struct {
        bool welcome_first;
        std::string bytes;
        std::string what;  // "" for a lost server
    } cases[] = {
        {true, yvtest::length_header(yv::MAX_FRAME_LENGTH + 1), ""},
        {false, yvtest::length_header(yv::MAX_FRAME_LENGTH + 1), "it announced a message of 1048577 bytes"},
        {false, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", "it sent 'HTTP/1.1 400 Bad Request'"},
        {false, "<!DOCTYPE html><html><head><title>Welcome to the machine</title>",
         "it sent '<!DOCTYPE html><html><head><ti\u2026'"},
        {false, yvtest::length_header(3) + "\xff\xff\xff", "it sent 3 bytes that are no yarv message"},
        {false, yvtest::length_header(0), "it sent 0 bytes that are no yarv message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        yvtest::FakeServer server;
        Player p;
        std::vector<std::pair<std::string, bool>> named;
        p.client.ev_not_yarv.connect([&](const std::string& line, bool retrying) { named.emplace_back(line, retrying); });
        p.client.connect("127.0.0.1", std::to_string(server.port()));
        auto peer = server.accept(p.pump());
        ASSERT_TRUE(peer);
        if (c.welcome_first) peer->send(welcome(false));
        peer->send_raw(c.bytes);
        // Waits for whichever outcome comes first, an error or a naming.
        ASSERT_TRUE(p.run_until([&] { return p.error.has_value() || !named.empty(); }));
        if (c.what.empty()) {
            EXPECT_EQ(p.error, "Server no longer responding");
            EXPECT_TRUE(named.empty());
            continue;
        }
        EXPECT_FALSE(p.error);
        // Named exactly once, as host:port, with retrying false.
        EXPECT_EQ(named, (std::vector<std::pair<std::string, bool>>{
                             {"127.0.0.1:" + std::to_string(server.port()) + " does not speak yarv: " + c.what, false}}));
        EXPECT_FALSE(p.client.is_connected());
        // Once the peer is refused, an action only reports not connected, once per action.
        int refused = 0;
        p.game.ev_not_connected.connect([&] { ++refused; });
        p.game.open_square_handler(0, 0);
        EXPECT_EQ(refused, 1);
    }
}

// Reconnecting is allowed for the scope of one test.
struct ReconnectAllowed {
    // reconnect_minutes is set back to 0 on leaving, so later tests do not reconnect.
    ReconnectAllowed() { yv::config["reconnect_minutes"] = 1; }
    ~ReconnectAllowed() { yv::config["reconnect_minutes"] = 0; }
};

// The reply to a summary request is a CHUNK_REQUEST frame with a chunksummary for a 64 x 64 tile.
// Its states string is a quarter of the tile's 4096 chunks long, so each byte covers four chunks.
MessageWrapper summary_answer(int x, int y, uint8_t every_byte) {
    MessageWrapper w;
    w.set_type(MessageWrapper::CHUNK_REQUEST);
    auto* summary = w.mutable_chunksummary();
    summary->set_x(x), summary->set_y(y), summary->set_width(64), summary->set_height(64);
    summary->set_states(std::string(64 * 64 / 4, static_cast<char>(every_byte)));
    return w;
}

// Requests of summaries, by tile, until the cursor move the player sends last.
std::vector<Coordinates> summary_requests(FrameSocket& peer, Player& p) {
    // The cursor move ends the stretch, and every frame before it must be a 64 x 64 tile request.
    p.game.cursor_move_handler(-77, 77);
    const auto before = yvtest::frames_before(
        peer, [](const MessageWrapper& m) { return m.type() == MessageWrapper::CURSOR_MOVE && m.cursormove().x() == -77; },
        5s, p.pump());
    std::vector<Coordinates> tiles;
    for (const auto& m : before.value_or(std::vector<MessageWrapper>{})) {
        EXPECT_EQ(m.type(), MessageWrapper::CHUNK_REQUEST);
        EXPECT_EQ(m.chunkrequest().width(), 64);
        EXPECT_EQ(m.chunkrequest().height(), 64);
        tiles.emplace_back(m.chunkrequest().x(), m.chunkrequest().y());
    }
    return tiles;
}

TEST_F(NetworkGameFakeServerTest, TheMapAsksTheServerForTheTilesItShowsAndAgainAboutEveryTwoSeconds) {
    int answers = 0;
    p.game.ev_summaries.connect([&] { ++answers; });
    auto peer = connect();
    peer.send(welcome(true));
    ASSERT_TRUE(send_row(peer, p, 0, 1));
    ASSERT_TRUE(p.game.served_by_area());
    // The map at (-10, 60), 19 wide and 23 high, spans x -10 to 8 and y 60 to 82. It crosses tile
    // edges at 0 and 64, so it needs four tiles: x in {-64, 0} and y in {0, 64}.
    const std::vector<Coordinates> tiles{{-64, 0}, {0, 0}, {-64, 64}, {0, 64}};
    p.game.show_map(Coordinates(-10, 60), 19, 23);
    EXPECT_EQ(summary_requests(peer, p), tiles);
    p.game.show_map(Coordinates(-10, 60), 19, 23);
    EXPECT_TRUE(summary_requests(peer, p).empty()) << "each tile is asked once at a time";

    peer.send(summary_answer(-64, 64, 0xFF));  // every chunk cleared
    ASSERT_TRUE(p.run_until([&] { return answers == 1; }));
    // Chunk (-1, 70) lies in tile (-64, 64), which covers x -64 to -1 and y 64 to 127.
    EXPECT_EQ(p.game.summaries().state(Coordinates(-1, 70)), yv::ChunkState::cleared);
    // Still shown, the tiles are asked again on a timer: first the one whose answer is stale.
    auto again = peer.receive(8s, p.pump());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->chunkrequest().x(), -64);
    EXPECT_EQ(again->chunkrequest().y(), 64);

    p.game.hide_map();
    // A fresh showing after hide_map asks again. 1000 lies in tile 15, which starts at 15 * 64 =
    // 960.
    p.game.show_map(Coordinates(1000, 1000), 1, 1);
    EXPECT_EQ(summary_requests(peer, p), (std::vector<Coordinates>{{960, 960}}));
}

TEST_F(NetworkGameFakeServerTest, WithoutAreasTheMapAsksNothing) {
    auto peer = connect();
    peer.send(welcome(false));
    ASSERT_TRUE(send_row(peer, p, 0, 1));
    p.game.show_map(Coordinates(-10, 60), 19, 23);
    EXPECT_TRUE(summary_requests(peer, p).empty());
}

// The feed state rides a CHUNK_REQUEST frame: chunks, when given, is the announced total, and done
// ends the feed.
MessageWrapper feed_state(std::optional<int64_t> chunks, bool done) {
    MessageWrapper w;
    w.set_type(MessageWrapper::CHUNK_REQUEST);
    if (chunks) w.mutable_boardfeedstate()->set_chunks(*chunks);
    if (done) w.mutable_boardfeedstate()->set_done(true);
    return w;
}

// whole_board marks a chunk as part of the feed, not of play.
MessageWrapper fed_chunk(int x, int y, char every_byte) {
    MessageWrapper w = yvtest::chunk_bytes(x, y, std::string(256, every_byte));
    w.mutable_chunkbytes()->set_whole_board(true);
    return w;
}

class BoardFetchTest : public NetworkGameFakeServerTest {
protected:
    // The working directory becomes the temp folder, where the images below are saved by relative
    // name, and the build's berry.pcf.gz is linked in beside them.
    BoardFetchTest() : cwd(dir.path()) {
        std::filesystem::create_symlink(std::string(YARV_BUILD_DIR) + "/berry.pcf.gz", dir.file("berry.pcf.gz"));
        p.game.ev_fetch_progress.connect([this](size_t got, int64_t total) { progress.emplace_back(got, total); });
        p.game.ev_fetch_done.connect([this] { ++done; });
    }

    // Connected to a server that serves by area, with one chunk of play held, and a fetch
    // asked for.
    FrameSocket start_fetch() {
        FrameSocket peer = connect();
        peer.send(welcome(true));
        peer.send(yvtest::chunk_bytes(0, 0, std::string(256, '\x01')));
        EXPECT_TRUE(p.run_until([&] { return p.game.get_chunk(Coordinates(0, 0)).has_value(); }));
        // The fetch must start, and its whole_board request must be the next frame.
        EXPECT_TRUE(p.game.start_board_fetch());
        auto request = peer.receive(5s, p.pump());
        EXPECT_TRUE(request && request->type() == MessageWrapper::CHUNK_REQUEST && request->chunkrequest().whole_board());
        return peer;
    }

    yvtest::TempDir dir;
    yvtest::ScopedCwd cwd;
    std::vector<std::pair<size_t, int64_t>> progress;
    int done = 0;
};

TEST_F(BoardFetchTest, TheWholeBoardComesApartFromThePlayedOneAndIsWrittenFromWhatCame) {
    // A cap of 1 shows the feed's chunks are not counted against the played board's cap.
    p.game.set_chunk_cap(1);
    auto peer = start_fetch();
    peer.send(feed_state(3, false));
    ASSERT_TRUE(p.run_until([&] { return !progress.empty(); }));
    // The first progress report is 0 of the 3 chunks announced.
    EXPECT_EQ(progress.front(), (std::pair<size_t, int64_t>{0, 3}));
    // (1, 0) arrives twice, yet the fetched board holds only three distinct chunks.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {1, 0}, {2, 1}})
        peer.send(fed_chunk(x, y, '\x11'));
    peer.send(feed_state(std::nullopt, true));
    ASSERT_TRUE(p.run_until([&] { return done == 1; }));
    EXPECT_FALSE(p.game.fetching_board());

    // Neither in the played board nor counted against its cap.
    EXPECT_EQ(p.game.get_chunks().size(), 1u);
    EXPECT_EQ(p.byte_at(0, 0), 0x01);
    ASSERT_EQ(p.game.fetched_board().get_chunks().size(), 3u);

    // The image is that of the chunks the feed brought.
    yv::ImageSaver(p.game.fetched_board()).save("board.png");
    // A board built from the same three chunks must give the very same PNG bytes.
    yv::Board expected(yv::ChunkGenerator(0, 0));
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 1}}) {
        yv::Chunk chunk;
        chunk.deserialize(std::string(256, '\x11').data());
        expected.add_chunk(Coordinates(x, y), chunk);
    }
    yv::ImageSaver(expected).save("expected.png");
    EXPECT_EQ(yvtest::read_file("board.png"), yvtest::read_file("expected.png"));
    p.game.drop_fetched_board();
    EXPECT_TRUE(p.game.fetched_board().get_chunks().empty());
}

TEST_F(BoardFetchTest, CancellingTellsTheServerAndWhatStillComesIsIgnored) {
    auto peer = start_fetch();
    peer.send(feed_state(5, false));
    peer.send(fed_chunk(3, 3, '\x11'));
    ASSERT_TRUE(p.run_until([&] { return !progress.empty(); }));
    p.game.cancel_board_fetch();
    auto cancel = peer.receive(5s, p.pump());
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->type(), MessageWrapper::CHUNK_REQUEST);
    // A cancel is a whole_board field that is present and false, unlike an absent field.
    EXPECT_TRUE(cancel->chunkrequest().has_whole_board());
    EXPECT_FALSE(cancel->chunkrequest().whole_board());
    EXPECT_TRUE(p.game.fetched_board().get_chunks().empty());

    peer.send(fed_chunk(4, 4, '\x11'));
    peer.send(feed_state(std::nullopt, true));
    // The marker at (9, 9) shows the late feed frames were handled before the checks run.
    peer.send(yvtest::chunk_bytes(9, 9, std::string(256, '\0')));  // marker
    ASSERT_TRUE(p.run_until([&] { return p.game.get_chunk(Coordinates(9, 9)).has_value(); }));
    EXPECT_EQ(done, 0);
    EXPECT_FALSE(p.game.get_chunk(Coordinates(4, 4)));
    EXPECT_TRUE(p.game.fetched_board().get_chunks().empty());
    // Nothing was written into the folder.
    EXPECT_FALSE(std::filesystem::exists(dir.file("board.png")));
}

TEST_F(BoardFetchTest, ALostConnectionEndsTheFetch) {
    // Reconnecting is on, so the loss leads to a reconnect wait instead of a final error.
    ReconnectAllowed allowed;
    int lost = 0;
    p.game.ev_fetch_lost.connect([&] { ++lost; });
    auto peer = start_fetch();
    peer.send(fed_chunk(3, 3, '\x11'));
    peer.close();
    ASSERT_TRUE(p.run_until([&] { return lost == 1; }));
    EXPECT_FALSE(p.game.fetching_board());
    EXPECT_TRUE(p.game.fetched_board().get_chunks().empty());
    EXPECT_EQ(done, 0);
}

TEST_F(NetworkGameFakeServerTest, ALostConnectionRefusesActionsThenRejoinsWhereTheCursorIsAndTakesTheNewBoardWhole) {
    ReconnectAllowed allowed;
    Coordinates cursor(0, 0);
    // Spaces around the name and the control byte are stripped before the join, leaving the three
    // letters checked below.
    p.game.set_player_name(" ann\x01  ");
    p.game.set_join_position([&] { return cursor; });
    int waits = 0, refusals = 0, reconnections = 0;
    p.client.ev_reconnect_wait.connect([&](auto) { ++waits; });
    p.game.ev_not_connected.connect([&] { ++refusals; });
    p.game.ev_reconnected.connect([&] { ++reconnections; });

    auto peer = connect();
    MessageWrapper first_join;
    ASSERT_TRUE(first_join.ParseFromString(join_payload));
    EXPECT_EQ(first_join.player().name(), "ann");
    peer.send(yvtest::chunk_bytes(0, 0, std::string(256, '\x11')));
    peer.send(yvtest::chunk_bytes(5, 5, std::string(256, '\x01')));
    ASSERT_TRUE(p.run_until([&] { return p.game.get_chunk(Coordinates(5, 5)).has_value(); }));

    // Lost in the middle of a frame.
    peer.send_raw(yvtest::frame_bytes(yvtest::chunk_bytes(1, 1, std::string(256, '\x01'))).substr(0, 40));
    // Only the first 40 bytes of a chunk frame arrived before the close, and the partial chunk (1,
    // 1) must never be held.
    peer.close();
    ASSERT_TRUE(p.run_until([&] { return waits == 1; }));
    EXPECT_FALSE(p.client.is_connected());
    p.game.open_square_handler(1, 1);
    p.game.flag_square_handler(1, 1);
    p.game.cursor_move_handler(3, 4);
    // Opening and flagging are each refused with a signal; a cursor move is dropped without one.
    EXPECT_EQ(refusals, 2) << "the cursor move is only not announced";
    // Moving the cursor while away sends the rejoin to (7, -3).
    cursor = Coordinates(7, -3);

    // Accepting for up to 10 s leaves room for the reconnect wait.
    auto again = server.accept(p.pump(), 10s);
    ASSERT_TRUE(again);
    // The join is the first thing on the new connection, and nothing of the old one follows.
    auto join = again->receive(5s, p.pump());
    ASSERT_TRUE(join);
    EXPECT_EQ(join->type(), MessageWrapper::PLAYER_JOIN);
    EXPECT_EQ(join->player().x(), 7);
    EXPECT_EQ(join->player().y(), -3);
    EXPECT_EQ(join->player().name(), "ann");
    EXPECT_TRUE(nothing_before_cursor_move(*again, p));
    EXPECT_TRUE(p.game.get_chunk(Coordinates(5, 5))) << "the board stays until the server sends its own";

    MessageWrapper welcome;
    welcome.set_type(MessageWrapper::WELCOME);
    welcome.mutable_welcome()->set_version(1);
    welcome.mutable_welcome()->set_nplayers(0);
    again->send(welcome);
    again->send(yvtest::chunk_bytes(0, 0, std::string(256, '\x21')));
    ASSERT_TRUE(p.run_until([&] { return p.byte_at(0, 0) == 0x21; }));
    // Once a WELCOME and a chunk come on the new connection, chunks not sent again are dropped:
    // (5, 5), and (1, 1) from the cut frame.
    EXPECT_FALSE(p.game.get_chunk(Coordinates(5, 5))) << "a chunk the server no longer has is dropped";
    EXPECT_FALSE(p.game.get_chunk(Coordinates(1, 1)));
    EXPECT_EQ(reconnections, 1);
    EXPECT_EQ(waits, 1);

    p.game.flag_square_handler(2, 2);
    auto flag = again->receive(5s, p.pump());
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->type(), MessageWrapper::SQUARE_FLAG);
    // Still 2: the flag went out and was not refused.
    EXPECT_EQ(refusals, 2);
    EXPECT_FALSE(p.error);
}

MessageWrapper chat_welcome(bool chat) {
    MessageWrapper welcome;
    welcome.set_type(MessageWrapper::WELCOME);
    welcome.mutable_welcome()->set_version(1);
    welcome.mutable_welcome()->set_nplayers(0);
    // chat is set only when true, so chat_welcome(false) stands for a server of before chat.
    if (chat) welcome.mutable_welcome()->set_chat(true);
    return welcome;
}

MessageWrapper relayed(int id, const std::string& name, const std::string& text) {
    MessageWrapper line;
    // A chat line arrives as a PLAYER_UPDATE carrying a chat sub-message with the sender's id,
    // name and text.
    line.set_type(MessageWrapper::PLAYER_UPDATE);
    line.mutable_chat()->set_id(id);
    line.mutable_chat()->set_name(name);
    line.mutable_chat()->set_text(text);
    return line;
}

TEST_F(NetworkGameFakeServerTest, ALineSaidIsOneChatFrameAndNoneGoesWhileTheConnectionIsLost) {
    ReconnectAllowed allowed;
    int refusals = 0, waits = 0;
    p.game.ev_not_connected.connect([&] { ++refusals; });
    p.client.ev_reconnect_wait.connect([&](auto) { ++waits; });
    auto peer = connect();
    EXPECT_FALSE(p.game.chat_offered()) << "not before the server said so";
    peer.send(chat_welcome(false));
    peer.send(yvtest::chunk_bytes(0, 0, std::string(256, '\x11')));
    ASSERT_TRUE(p.run_until([&] { return p.game.get_chunk(Coordinates(0, 0)).has_value(); }));
    EXPECT_FALSE(p.game.chat_offered()) << "a server of before chat";

    EXPECT_TRUE(p.game.say("hello \xC3\xA9"));
    auto said = peer.receive(5s, p.pump());
    ASSERT_TRUE(said);
    MessageWrapper only;
    only.set_type(MessageWrapper::PLAYER_UPDATE);
    only.mutable_chat()->set_text("hello \xC3\xA9");
    // What goes out is the type and the text only, with no id or name.
    EXPECT_EQ(said->SerializeAsString(), only.SerializeAsString());
    EXPECT_TRUE(nothing_before_cursor_move(peer, p));

    peer.close();
    ASSERT_TRUE(p.run_until([&] { return waits == 1; }));
    // While the connection is lost, say returns false and signals one refusal.
    EXPECT_FALSE(p.game.say("lost"));
    EXPECT_EQ(refusals, 1);
    auto again = server.accept(p.pump(), 10s);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->receive(5s, p.pump()));  // the join
    again->send(chat_welcome(true));
    // The refused line was not kept for the new connection.
    EXPECT_TRUE(nothing_before_cursor_move(*again, p)) << "the refused line went nowhere";
    EXPECT_TRUE(p.game.chat_offered());
}

TEST_F(NetworkGameFakeServerTest, ChatKeepsTheLastFiftyCleanedAndTheServersLinesAgainAfterALossAreNotDoubled) {
    ReconnectAllowed allowed;
    struct Heard {
        std::string text;
        bool replayed;
    };
    std::vector<Heard> heard;
    int waits = 0;
    p.game.ev_chat.connect([&](const yv::ChatEntry& line, bool replayed) { heard.push_back({line.text, replayed}); });
    p.client.ev_reconnect_wait.connect([&](auto) { ++waits; });
    auto peer = connect();
    peer.send(chat_welcome(true));
    // Said before we joined, then the board, then said now.
    peer.send(relayed(1, "bob", "earlier"));
    peer.send(relayed(1, "bob\x1b[2J", "\x1b]0;x\x07hi"));
    peer.send(yvtest::chunk_bytes(0, 0, std::string(256, '\x11')));
    peer.send(relayed(2, "ann", "now"));
    peer.send(relayed(2, "ann", "\r\n"));
    // Four lines go out but three are heard, because the line holding only a carriage return and
    // line feed is dropped. Lines that came before the first chunk count as replayed.
    ASSERT_TRUE(p.run_until([&] { return heard.size() == 3; }));
    EXPECT_TRUE(heard[0].replayed);
    EXPECT_TRUE(heard[1].replayed);
    EXPECT_FALSE(heard[2].replayed);
    const auto& held = p.game.chat().lines();
    ASSERT_EQ(held.size(), 3u);
    // The escape and bell bytes are stripped from both name and text.
    EXPECT_EQ(held[1].name, "bob[2J");
    EXPECT_EQ(held[1].text, "]0;xhi");
    EXPECT_EQ(held[2].id, 2);

    for (int i = 1; i <= 60; ++i) peer.send(relayed(3, "cy", "line " + std::to_string(i)));
    ASSERT_TRUE(p.run_until([&] { return heard.size() == 63; }));
    ASSERT_EQ(held.size(), yv::ChatLog::KEPT);
    EXPECT_EQ(heard[3].text, "line 1") << "a line with nothing to show is dropped";
    EXPECT_EQ(held.front().text, "line 11");
    EXPECT_EQ(held.back().text, "line 60");

    // Back after a loss the server sends its last lines again, said during the loss among them.
    peer.close();
    ASSERT_TRUE(p.run_until([&] { return waits == 1; }));
    auto again = server.accept(p.pump(), 10s);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->receive(5s, p.pump()));  // the join
    again->send(chat_welcome(true));
    for (int i = 58; i <= 60; ++i) again->send(relayed(3, "cy", "line " + std::to_string(i)));
    again->send(relayed(3, "cy", "line 59"));
    again->send(relayed(1, "bob", "while you were away"));
    again->send(yvtest::chunk_bytes(0, 0, std::string(256, '\x11')));
    again->send(relayed(3, "cy", "line 60"));
    // The last line sent is the last one heard: nothing before it is still on its way.
    ASSERT_TRUE(p.run_until([&] { return heard.size() >= 66; }));
    // Waiting for at least 66 and then requiring exactly 66 catches any extra line.
    ASSERT_EQ(heard.size(), 66u);
    EXPECT_EQ(heard[63].text, "line 59") << "said again, not a copy";
    EXPECT_EQ(heard[64].text, "while you were away");
    EXPECT_TRUE(heard[64].replayed);
    EXPECT_EQ(heard[65].text, "line 60");
    EXPECT_FALSE(heard[65].replayed);
    EXPECT_EQ(held.back().text, "line 60");
    EXPECT_FALSE(p.error);
}

}  // namespace
