/*
 * Drives a running server process over real sockets and checks the game protocol end to end:
 * joins, cursor relays, departures, square opens and flags, chunk requests, framing and bad input.
 * For each test, the fixture writes a save with two chunks, (0, 0) from test_chunk and the empty
 * BARRIER chunk. It also writes an rc file that sets both connection limits to 0, then starts the
 * server in that folder. Helpers join FrameSocket clients, drain the WELCOME and board, and check
 * every CHUNK_BYTES frame for visible mines. Several tests bound what each client received by
 * asking for BARRIER, and the destructor requires a clean stop with status 0.
 */
#include "Server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Barrier.h"
#include "Chunks.h"
#include "FrameSocket.h"
#include "Messages.h"
#include "ServerProcess.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;
using yvtest::FrameSocket;
using yvtest::expected_id;
using Chunks = std::set<std::pair<int, int>>;

// A chunk away from all play, asked for to mark a point in each client's stream.
const yvtest::ChunkAt BARRIER{-40, 40};

// Chunk (0, 0): a ring of mines around the square local (3..7, 3..7), and one lone mine
// at (12, 12). Opening inside the ring floods exactly its 25 squares.
std::string test_chunk() {
    // Bytes are indexed y * 16 + x, so 12 * 16 + 12 = 204 is local (12, 12). The value 0x08 set
    // there is the bit that is_mine_at tests.
    std::string bytes = yvtest::ring_chunk_bytes();
    bytes[12 * 16 + 12] = 0x08;
    return bytes;
}

// Squares outside the 16 by 16 chunk count as no mine, so mines_around can probe past the edges.
// The bounds checks come before the index, so the string is never read out of range.
bool is_mine_at(const std::string& chunk, int x, int y) {
    return x >= 0 && x < 16 && y >= 0 && y < 16 && (chunk[y * 16 + x] & 0x08);
}

// Counts mines in the 3 by 3 block centred on (x, y), the square itself included. For (12, 13),
// only (12, 12) is a mine, so the result is 1.
int mines_around(const std::string& chunk, int x, int y) {
    int n = 0;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) n += is_mine_at(chunk, x + dx, y + dy);
    return n;
}

// The size check is an ASSERT, so a short chunk returns at once instead of being scanned. Opened
// squares have low bits equal to 1 (see the expected values in the flood test). Every other square
// must never reach a client with its mine bit 0x08 set.
void expect_mines_hidden(const MessageWrapper& m) {
    ASSERT_EQ(m.chunkbytes().data().size(), 256u);
    for (unsigned char b : m.chunkbytes().data()) {
        if ((b & 0x03) != 1) {
            EXPECT_EQ(b & 0x08, 0) << "mine visible in byte " << int(b);
        }
    }
}

// Each frame must be CHUNK_BYTES with mines hidden. The result is a set, so a chunk sent twice
// counts once, and the size check in join then falls short.
Chunks chunk_coordinates(const std::vector<MessageWrapper>& messages) {
    Chunks out;
    for (const auto& m : messages) {
        EXPECT_EQ(m.type(), MessageWrapper::CHUNK_BYTES);
        expect_mines_hidden(m);
        out.insert({m.chunkbytes().x(), m.chunkbytes().y()});
    }
    return out;
}

class ServerTest : public ::testing::Test {
protected:
    // Both files are written before the ServerProcess is created in that folder, so the server
    // starts from this two-chunk board and these limits.
    ServerTest() {
        yvtest::write_file(dir.file("save.yv"),
                           yvtest::save_file({{{0, 0}, test_chunk()}, {BARRIER, std::string(256, '\0')}}));
        // Every client here comes from 127.0.0.1, many of them at once.
        yvtest::write_file(dir.file(".yvrc"), R"({"max_connections_per_peer": 0, "max_connections_per_second": 0})");
        server = std::make_unique<yvtest::ServerProcess>(dir.path());
    }

    // A server that died during the test fails it here, with the server's log attached to the
    // failure.
    ~ServerTest() override {
        // Every test ends with a server that is still alive and stops cleanly.
        EXPECT_EQ(server->stop(), std::optional<int>(0)) << server->log();
    }

    // A local_port of 0 leaves the client's port to the system. Tests that need a player's id
    // before it joins pass a chosen port instead, because the id is derived from address and port.
    std::unique_ptr<FrameSocket> connect(int local_port = 0) {
        return std::make_unique<FrameSocket>(server->port(), local_port);
    }

    // Joins and returns the WELCOME; the chunks that follow it are checked to be the
    // whole board of `chunks` chunks.
    MessageWrapper join(FrameSocket& client, int x = 0, int y = 0, size_t chunks = 2) {
        client.send(yvtest::client_message(MessageWrapper::PLAYER_JOIN, x, y));
        auto welcome = client.receive();
        EXPECT_TRUE(welcome);
        // With no WELCOME, the caller gets a default MessageWrapper, whose fields read as zero.
        if (!welcome) return {};
        EXPECT_EQ(welcome->type(), MessageWrapper::WELCOME);
        EXPECT_EQ(welcome->welcome().version(), 1);
        std::vector<MessageWrapper> board;
        // Reads exactly `chunks` frames after the WELCOME. A receive that yields nothing leaves
        // the board short, and the count check below fails.
        for (size_t i = 0; i < chunks; ++i)
            if (auto m = client.receive()) board.push_back(*m);
        EXPECT_EQ(chunk_coordinates(board).size(), chunks);
        return *welcome;
    }

    // The next message that is not a PLAYER_QUIT: departures of connections that the
    // server was still winding up when `s` arrived may come first.
    static std::optional<MessageWrapper> receive_past_departures(FrameSocket& s) {
        // Skips any run of PLAYER_QUIT frames. An empty optional ends the loop and is returned as
        // it is.
        auto m = s.receive();
        while (m && m->type() == MessageWrapper::PLAYER_QUIT) m = s.receive();
        return m;
    }

    // A newcomer is still served correctly.
    void expect_served() {
        // Used after disruptive steps to show the server still works. A fresh client joining at
        // (0, 0) must get a WELCOME and exactly (0, 0) and BARRIER, so no chunk was added or lost.
        auto probe = connect();
        probe->send(yvtest::client_message(MessageWrapper::PLAYER_JOIN, 0, 0));
        auto m = receive_past_departures(*probe);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->type(), MessageWrapper::WELCOME);
        EXPECT_EQ(chunk_coordinates(probe->receive_n(2)), (Chunks{{0, 0}, BARRIER}));
    }

    // Holds save.yv, .yvrc and the server's log. It is declared before server, so it is built
    // first and removed last.
    yvtest::TempDir dir;
    std::unique_ptr<yvtest::ServerProcess> server;
};

TEST_F(ServerTest, FirstJoinGetsAnEmptyWelcomeThenTheBoard) {
    auto a = connect();
    a->send(yvtest::client_message(MessageWrapper::PLAYER_JOIN, 0, 0));
    auto welcome = a->receive();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->type(), MessageWrapper::WELCOME);
    // a is the first to join, so the player list is empty.
    EXPECT_EQ(welcome->welcome().nplayers(), 0);
    EXPECT_EQ(welcome->welcome().players_size(), 0);
    auto rest = a->receive_n(2);
    EXPECT_TRUE(yvtest::nothing_before_barrier(*a, BARRIER));
    EXPECT_EQ(chunk_coordinates(rest), (Chunks{{0, 0}, BARRIER}));
    // The mines of the loaded board are all closed, so none is sent.
    for (const auto& chunk : rest) EXPECT_EQ(chunk.chunkbytes().data(), std::string(256, '\0'));
    // The accept line names the peer address, which is always the loopback here.
    EXPECT_NE(server->log().find("[net] Accepted new connection from 127.0.0.1"), std::string::npos);
}

TEST_F(ServerTest, SecondJoinIsAnnouncedWithItsHashedIdAndOnlyTheNewcomerGetsTheBoard) {
    auto a = connect();
    join(*a, 4, 5);
    // b binds a port chosen beforehand so its id can be computed; a's port is read back from its
    // socket after connecting.
    const int b_port = yvtest::free_port();
    auto b = connect(b_port);
    const int32_t a_id = expected_id("127.0.0.1" + std::to_string(a->local_port()));
    const int32_t b_id = expected_id("127.0.0.1" + std::to_string(b_port));

    // b's WELCOME lists a alone, at the position a joined with.
    auto welcome = join(*b, -3, 7);
    EXPECT_EQ(welcome.welcome().nplayers(), 1);
    ASSERT_EQ(welcome.welcome().players_size(), 1);
    EXPECT_EQ(welcome.welcome().players(0).id(), a_id);
    EXPECT_EQ(welcome.welcome().players(0).x(), 4);
    EXPECT_EQ(welcome.welcome().players(0).y(), 5);

    // Everything b's join brings comes before the answer to b's next request.
    const auto got = yvtest::frames_until_barrier(*b, {a.get(), b.get()}, BARRIER);
    // got holds one list per socket in the order passed, so got[0] is what a saw and got[1] what b
    // saw.
    const auto& seen_by_a = got[0];
    ASSERT_EQ(seen_by_a.size(), 1u) << yvtest::describe(seen_by_a);
    EXPECT_EQ(seen_by_a[0].type(), MessageWrapper::PLAYER_JOIN);
    EXPECT_EQ(seen_by_a[0].player().id(), b_id);
    EXPECT_EQ(seen_by_a[0].player().x(), -3);
    EXPECT_EQ(seen_by_a[0].player().y(), 7);
    // b is not told of its own join.
    EXPECT_TRUE(got[1].empty()) << yvtest::describe(got[1]);
}

TEST_F(ServerTest, CursorMovesAreRelayedWithTheSendersIdToTheOthersOnly) {
    auto a = connect();
    join(*a);
    auto b = connect();
    join(*b);
    // Each receive_n(1) drains the PLAYER_JOIN an earlier client gets for a newcomer. The relay
    // check below therefore starts from empty streams.
    a->receive_n(1);
    auto c = connect();
    join(*c);
    a->receive_n(1);
    b->receive_n(1);

    b->send(yvtest::client_message(MessageWrapper::CURSOR_MOVE, 3, -2));
    const auto got = yvtest::frames_until_barrier(*b, {a.get(), c.get(), b.get()}, BARRIER);
    // Indices 0 and 1 are a and c. b, the sender, was passed last and must get nothing back.
    for (size_t i : {0, 1}) {
        const auto& relayed = got[i];
        ASSERT_EQ(relayed.size(), 1u) << yvtest::describe(relayed);
        EXPECT_EQ(relayed[0].type(), MessageWrapper::CURSOR_MOVE);
        EXPECT_EQ(relayed[0].cursormove().x(), 3);
        EXPECT_EQ(relayed[0].cursormove().y(), -2);
        EXPECT_EQ(relayed[0].cursormove().id(), expected_id("127.0.0.1" + std::to_string(b->local_port())));
    }
    EXPECT_TRUE(got[2].empty()) << yvtest::describe(got[2]);

    // The register remembers the position for later joiners.
    auto d = connect();
    auto welcome = join(*d);
    bool found = false;
    for (const auto& p : welcome.welcome().players())
        found |= p.id() == expected_id("127.0.0.1" + std::to_string(b->local_port())) && p.x() == 3 && p.y() == -2;
    EXPECT_TRUE(found);
}

TEST_F(ServerTest, DeparturesAreAnnouncedWithTheIdOrZeroForOneThatNeverJoined) {
    auto a = connect();
    join(*a);
    auto b = connect();
    join(*b);
    a->receive_n(1);
    // This connection never sends PLAYER_JOIN.
    auto never_joined = connect();

    const int32_t b_id = expected_id("127.0.0.1" + std::to_string(b->local_port()));
    // The quit's x and y are 0 because b joined at the default (0, 0) and never moved.
    b->close();
    auto quit = a->receive();
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->type(), MessageWrapper::PLAYER_QUIT);
    EXPECT_EQ(quit->playerquit().id(), b_id);
    EXPECT_EQ(quit->playerquit().x(), 0);
    EXPECT_EQ(quit->playerquit().y(), 0);

    // a hears this departure too, even though it never heard a join for this connection.
    never_joined->close();
    quit = a->receive();
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->type(), MessageWrapper::PLAYER_QUIT);
    EXPECT_EQ(quit->playerquit().id(), 0);
    EXPECT_NE(server->log().find("[net] Connection closed."), std::string::npos);
}

TEST_F(ServerTest, OpensAndFlagsSendExactlyTheChangedChunksToEveryClient) {
    auto a = connect();
    join(*a);
    auto b = connect();
    join(*b);
    a->receive_n(1);

    // What each of the two gets for the action `sender` sent last, and nothing more.
    auto answers_to = [&](FrameSocket& sender) {
        return yvtest::frames_until_barrier(sender, {a.get(), b.get()}, BARRIER);
    };

    // A numbered square: one chunk, that square opened with its count.
    b->send(yvtest::client_message(MessageWrapper::SQUARE_OPEN, 12, 13));
    for (const auto& got : answers_to(*b)) {
        ASSERT_EQ(got.size(), 1u) << yvtest::describe(got);
        EXPECT_EQ(chunk_coordinates(got), (Chunks{{0, 0}}));
        EXPECT_EQ(static_cast<unsigned char>(got[0].chunkbytes().data()[13 * 16 + 12]), 0x11);
    }

    // Flood fill inside the ring: exactly its 25 squares, each with its count.
    a->send(yvtest::client_message(MessageWrapper::SQUARE_OPEN, 5, 5));
    const std::string board = test_chunk();
    for (const auto& got : answers_to(*a)) {
        ASSERT_EQ(got.size(), 1u) << yvtest::describe(got);
        const std::string& data = got[0].chunkbytes().data();
        for (int x = 0; x < 16; ++x)
            for (int y = 0; y < 16; ++y) {
                unsigned expected = 0;
                // Each square of 3..7 holds 1 plus 16 times its count from mines_around; (5, 5)
                // touches no mine and reads 1. The earlier open at (12, 13) stays 0x11. Every
                // other byte is 0, the ring's mines included.
                if (x >= 3 && x <= 7 && y >= 3 && y <= 7) expected = 1 + 16 * mines_around(board, x, y);
                if (x == 12 && y == 13) expected = 0x11;
                EXPECT_EQ(static_cast<unsigned char>(data[y * 16 + x]), expected) << x << "," << y;
            }
    }

    // A flagged mine goes out as a plain flag.
    a->send(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 12, 12));
    for (const auto& got : answers_to(*a)) {
        ASSERT_EQ(got.size(), 1u) << yvtest::describe(got);
        // The byte is 0x02 alone, without the mine bit, so flagging reveals nothing about the
        // square.
        EXPECT_EQ(static_cast<unsigned char>(got[0].chunkbytes().data()[12 * 16 + 12]), 0x02);
    }

    // Opening a mine renews its chunk and renumbers the eight around it.
    b->send(yvtest::client_message(MessageWrapper::SQUARE_OPEN, 2, 2));
    // The expected set is the nine chunks from (-1, -1) to (1, 1): (0, 0) and its eight
    // neighbours.
    Chunks around;
    for (int x = -1; x <= 1; ++x)
        for (int y = -1; y <= 1; ++y) around.insert({x, y});
    for (const auto& got : answers_to(*b)) {
        // This is an EXPECT rather than an ASSERT, so the set comparison still runs and shows
        // which chunks are missing or extra.
        EXPECT_EQ(got.size(), 9u) << yvtest::describe(got);
        EXPECT_EQ(chunk_coordinates(got), around);
    }
}

TEST_F(ServerTest, ChunkRequestsAreAnsweredToAllOnlyForExistingChunks) {
    auto a = connect();
    join(*a);
    auto b = connect();
    join(*b);
    a->receive_n(1);

    // (5, 5) is not in the save. No client, b included, gets anything before the barrier.
    b->send(yvtest::client_message(MessageWrapper::CHUNK_REQUEST, 5, 5));
    EXPECT_TRUE(yvtest::nothing_before_barrier(*b, {a.get(), b.get()}, BARRIER));

    b->send(yvtest::client_message(MessageWrapper::CHUNK_REQUEST, 0, 0));
    // An existing chunk goes to both clients, not only to the one who asked.
    for (auto* s : {a.get(), b.get()}) EXPECT_EQ(chunk_coordinates(s->receive_n(1)), (Chunks{{0, 0}}));
    // The request for (5, 5) created nothing: the board still has its two chunks.
    expect_served();
}

TEST_F(ServerTest, TwoFramesInOneSegmentAndAFrameSplitByteByByte) {
    auto a = connect();
    join(*a);
    auto b = connect();
    // Two whole frames are sent in one send_raw call, and both must be parsed.
    b->send_raw(yvtest::frame_bytes(yvtest::client_message(MessageWrapper::CURSOR_MOVE, 1, 1)) +
                yvtest::frame_bytes(yvtest::client_message(MessageWrapper::CURSOR_MOVE, 2, 2)));
    const std::string frame = yvtest::frame_bytes(yvtest::client_message(MessageWrapper::CURSOR_MOVE, 3, -3));
    // Sends one byte at a time with 2 ms gaps, so the frame is likely to arrive in many pieces
    // that the server must join.
    for (char ch : frame) {
        b->send_raw(std::string(1, ch));
        std::this_thread::sleep_for(2ms);
    }
    // b never joined, yet a gets its three moves in order. The first two are told apart by x, the
    // split one by y.
    auto got = a->receive_n(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].cursormove().x(), 1);
    EXPECT_EQ(got[1].cursormove().x(), 2);
    EXPECT_EQ(got[2].cursormove().y(), -3);
}

TEST_F(ServerTest, BadInputEndsOnlyItsOwnConnection) {
    // A SQUARE_OPEN with x set and y left unset, which the test treats as a missing required
    // field.
    MessageWrapper missing_y;
    missing_y.set_type(MessageWrapper::SQUARE_OPEN);
    missing_y.mutable_squareopen()->set_x(5);
    const std::string join_frame = yvtest::frame_bytes(yvtest::client_message(MessageWrapper::PLAYER_JOIN, 0, 0));

    struct Case {
        std::string name;
        std::string bytes;
        bool closes;  // the server ends the connection
    };
    // closes tells which inputs end the connection. For the others, the frame is dropped and the
    // same connection keeps working.
    const std::vector<Case> cases{
        {"garbage", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"0xFFFFFFFF length", yvtest::length_header(0xFFFFFFFFu), true},
        {"zero length", yvtest::length_header(0), false},
        {"missing required field", yvtest::frame_bytes(missing_y), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = connect();
        bad->send_raw(c.bytes);
        if (c.closes) {
            EXPECT_TRUE(bad->wait_closed());
        } else {
            // The dropped frame did nothing (the open would have sent a chunk); the
            // connection goes on reading.
            bad->send_raw(join_frame);
            // Departures of connections from earlier cases may arrive first, so they are skipped.
            auto welcome = receive_past_departures(*bad);
            ASSERT_TRUE(welcome);
            EXPECT_EQ(welcome->type(), MessageWrapper::WELCOME);
            auto board = bad->receive_n(2);
            ASSERT_EQ(chunk_coordinates(board), (Chunks{{0, 0}, BARRIER}));
            for (const auto& chunk : board) EXPECT_EQ(chunk.chunkbytes().data(), std::string(256, '\0'));
        }
        bad->close();
        // Each case ends by showing that a newcomer is still served.
        expect_served();
    }
}

TEST_F(ServerTest, AClientClosingMidPayloadIsJustAnotherDeparture) {
    auto a = connect();
    join(*a);
    auto b = connect();
    const std::string frame = yvtest::frame_bytes(yvtest::client_message(MessageWrapper::SQUARE_OPEN, 12, 13));
    // Sends all but the last two bytes of a SQUARE_OPEN frame, so the server holds an unfinished
    // payload when b closes.
    b->send_raw(frame.substr(0, frame.size() - 2));
    // The pause lets the partial frame reach the server before the close.
    std::this_thread::sleep_for(50ms);
    b->close();
    // b never joined, so a gets only the quit. The unfinished open must not turn into a chunk
    // before the barrier.
    auto got = a->receive_n(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type(), MessageWrapper::PLAYER_QUIT);
    EXPECT_TRUE(yvtest::nothing_before_barrier(*a, BARRIER));
    expect_served();
}

TEST_F(ServerTest, ManyQuickConnectsAndDisconnects) {
    for (int i = 0; i < 200; ++i) {
        // Each socket is destroyed at the end of its iteration. Every third one joins first, and
        // every second one ends through reset() rather than a plain close.
        FrameSocket s(server->port());
        if (i % 3 == 0) s.send(yvtest::client_message(MessageWrapper::PLAYER_JOIN, i, i));
        if (i % 2 == 0) s.reset();
    }
    expect_served();
}

TEST_F(ServerTest, FiftyClientsAtOnce) {
    std::vector<std::unique_ptr<FrameSocket>> clients;
    for (int i = 0; i < 50; ++i) {
        clients.push_back(connect());
        // All fifty joins are sent before any reply is read, so the server handles them
        // interleaved.
        clients.back()->send(yvtest::client_message(MessageWrapper::PLAYER_JOIN, i, 0));
    }
    // Each hears its WELCOME; the joins and boards of the others may come first.
    for (int i = 0; i < 50; ++i) {
        auto first = clients[i]->receive();
        while (first && first->type() != MessageWrapper::WELCOME) first = clients[i]->receive();
        ASSERT_TRUE(first) << i;
    }
    // Client 7 opens (12, 13), whose byte becomes 0x11, as in the test of opens.
    clients[7]->send(yvtest::client_message(MessageWrapper::SQUARE_OPEN, 12, 13));
    // Behind whatever the joins still have under way, each client gets the opened square.
    for (auto& c : clients) {
        auto got = c->receive();
        while (got && !(got->type() == MessageWrapper::CHUNK_BYTES &&
                        static_cast<unsigned char>(got->chunkbytes().data()[13 * 16 + 12]) == 0x11))
            got = c->receive();
        ASSERT_TRUE(got);
    }
    // Dropping all sockets closes fifty connections at once. expect_served then skips past their
    // departures.
    clients.clear();
    expect_served();
}

}  // namespace
