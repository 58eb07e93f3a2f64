// Where a name left off, and what it did besides scoring, on a real server: the place a
// returning name is welcomed with, across a restart too, clients of the first schema
// among them, and the chunks and right flags counted to the names that earned them.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Barrier.h"
#include "FlagPlacers.h"
#include "FrameSocket.h"
#include "Messages.h"
#include "OldClient.h"
#include "Players.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "old_yarv.pb.h"

namespace {

using yv::message::MessageWrapper;
using yvtest::FrameSocket;

// Chunk (0, 0) all open but four squares in its top row: mines at (0, 0) and (2, 0),
// none at (1, 0) and (4, 0). Opening (1, 0) finds the two mines beside it, so nothing
// spreads.
std::string nearly_cleared_chunk() {
    std::string bytes(256, '\x01');
    bytes[0] = 0x08;
    bytes[1] = 0x00;
    bytes[2] = 0x08;
    bytes[4] = 0x00;
    return bytes;
}

class PlaceTest : public ::testing::Test {
protected:
    void start(const std::string& rc = "{}") {
        yvtest::write_file(dir.file(".yvrc"), rc);
        server = std::make_unique<yvtest::ServerProcess>(dir.path());
    }
    void restart() {
        ASSERT_EQ(server->stop(SIGINT), std::optional<int>(0)) << server->log();
        server = std::make_unique<yvtest::ServerProcess>(dir.path());
    }

    ~PlaceTest() override {
        if (server) {
            EXPECT_EQ(server->stop(SIGINT), std::optional<int>(0)) << server->log();
        }
    }

    // Joins as `name` (with its secret once it has one); the WELCOME.
    MessageWrapper join(FrameSocket& s, const std::string& name) {
        const yvtest::Joined joined = yvtest::join_with_secret(s, name, secret);
        EXPECT_EQ(joined.welcome.welcome().you().name(), name);
        if (joined.welcome.welcome().has_secret()) secret = joined.welcome.welcome().secret();
        return joined.welcome;
    }

    // Moves to (x, y), and the server has taken the move when this returns.
    static void move(FrameSocket& s, int x, int y) {
        s.send(yvtest::cursor_move(x, y));
        yvtest::frames_until_barrier(s);
    }

    static void quit(FrameSocket& s) {
        s.send(yvtest::client_message(MessageWrapper::PLAYER_QUIT));
        EXPECT_TRUE(s.wait_closed());
    }

    yvtest::TempDir dir;
    std::unique_ptr<yvtest::ServerProcess> server;
    std::optional<std::string> secret;
};

TEST_F(PlaceTest, AReturningNameIsWelcomedWhereItLeftOffAlsoAfterARestart) {
    start();
    {
        FrameSocket ann(server->port());
        EXPECT_FALSE(join(ann, "ann").welcome().has_place());
        move(ann, 37, -12);
        quit(ann);
    }
    {
        FrameSocket ann(server->port());
        const MessageWrapper welcome = join(ann, "ann");
        ASSERT_TRUE(welcome.welcome().has_place());
        EXPECT_EQ(welcome.welcome().place().x(), 37);
        EXPECT_EQ(welcome.welcome().place().y(), -12);
        // Another name has no place of its own.
        FrameSocket bob(server->port());
        EXPECT_FALSE(yvtest::join_as(bob, "bob").welcome.welcome().has_place());
        // Still here when the server stops: the place is kept on the way down.
        move(ann, -3, 2000);
        restart();
    }
    FrameSocket ann(server->port());
    const MessageWrapper welcome = join(ann, "ann");
    ASSERT_TRUE(welcome.welcome().has_place()) << server->log();
    EXPECT_EQ(welcome.welcome().place().x(), -3);
    EXPECT_EQ(welcome.welcome().place().y(), 2000);
}

TEST_F(PlaceTest, AFirstSchemaClientReadsAWelcomeWithAPlace) {
    // Not owned, so the old client, which keeps no secret, may take the name.
    start(R"({"own_names": false})");
    {
        FrameSocket ann(server->port());
        join(ann, "ann");
        move(ann, 5, 6);
        quit(ann);
    }
    yvtest::OldClient old(server->port());
    old.join(0, 0, "ann");
    // Every frame parses with the first schema (receive throws otherwise).
    bool welcomed = false;
    for (bool board = false; !board;) {
        auto m = old.receive();
        ASSERT_TRUE(m) << "the board did not arrive";
        if (m->type() == yv::old_message::MessageWrapper::WELCOME) {
            welcomed = true;
            // What it does not know of is passed over; the place was there.
            yv::message::Welcome seen;
            ASSERT_TRUE(seen.ParseFromString(m->welcome().SerializeAsString()));
            EXPECT_EQ(seen.you().name(), "ann");
            EXPECT_EQ(seen.place().x(), 5);
            EXPECT_EQ(seen.place().y(), 6);
        }
        board = m->type() == yv::old_message::MessageWrapper::CHUNK_BYTES;
    }
    EXPECT_TRUE(welcomed);
}

TEST_F(PlaceTest, AClearedChunkCountsForItsClearerAndEachRightFlagForItsPlacer) {
    yvtest::write_file(dir.file("save.yv"), yvtest::save_file({{{0, 0}, nearly_cleared_chunk()}}));
    start();
    FrameSocket ann(server->port());
    join(ann, "ann");
    FrameSocket bob(server->port());
    yvtest::join_as(bob, "bob");
    ann.send(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 0, 0));
    ann.send(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 4, 0));  // no mine there
    yvtest::frames_until_barrier(ann);
    bob.send(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 2, 0));
    bob.send(yvtest::client_message(MessageWrapper::SQUARE_OPEN, 1, 0));

    // The score lines come within a second or so; the lines last heard count.
    std::optional<yv::message::Player> ann_line;
    std::optional<yv::message::Player> bob_line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && !(ann_line && bob_line)) {
        auto m = bob.receive(std::chrono::seconds(5));
        if (!m) break;
        if (m->type() != MessageWrapper::PLAYER_UPDATE || m->has_chat()) continue;
        if (m->player().name() == "ann" && m->player().right_flags() > 0) ann_line = m->player();
        if (m->player().name() == "bob" && m->player().chunks_cleared() > 0) bob_line = m->player();
    }
    ASSERT_TRUE(ann_line && bob_line) << server->log();
    EXPECT_EQ(bob_line->chunks_cleared(), 1);
    EXPECT_EQ(bob_line->right_flags(), 1);
    EXPECT_EQ(ann_line->right_flags(), 1);
    EXPECT_FALSE(ann_line->has_chunks_cleared());

    // Taking a flag from the cleared chunk and putting it back clears nothing new.
    ann.send(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 0, 0));
    ann.send(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 0, 0));
    yvtest::frames_until_barrier(ann);

    // Kept with the scores: a joiner after a restart hears them.
    restart();
    FrameSocket cy(server->port());
    const yvtest::Joined joined = yvtest::join_as(cy, "cy");
    int heard = 0;
    for (const yv::message::Player& line : joined.scores) {
        if (line.name() == "bob") {
            ++heard;
            EXPECT_EQ(line.chunks_cleared(), 1);
            EXPECT_EQ(line.right_flags(), 1);
        } else if (line.name() == "ann") {
            ++heard;
            EXPECT_FALSE(line.has_chunks_cleared());
            EXPECT_EQ(line.right_flags(), 1);
        }
    }
    EXPECT_EQ(heard, 2);
}

}  // namespace

TEST(FlagPlacers, RemembersAtMostItsChunksAndFreesTheirRoomWhenTheyClearOrReset) {
    yv::server::FlagPlacers placers(2);
    placers.flagged(0, 0, "ann", true);   // chunk (0, 0), square 0
    placers.flagged(17, 1, "bob", true);  // chunk (1, 0), square 17
    placers.flagged(40, 0, "cy", true);   // chunk (2, 0): past the cap, nobody's
    ASSERT_NE(placers.placer({0, 0}, 0), nullptr);
    EXPECT_EQ(*placers.placer({0, 0}, 0), "ann");
    ASSERT_NE(placers.placer({1, 0}, 17), nullptr);
    EXPECT_EQ(*placers.placer({1, 0}, 17), "bob");
    EXPECT_EQ(placers.placer({2, 0}, 8), nullptr);
    EXPECT_EQ(placers.size(), 2u);
    // A chunk's room goes with its last flag taken away, or when it clears or resets.
    placers.flagged(0, 0, "ann", false);
    placers.flagged(40, 0, "cy", true);
    ASSERT_NE(placers.placer({2, 0}, 8), nullptr);
    EXPECT_EQ(*placers.placer({2, 0}, 8), "cy");
    placers.cleared({1, 0});
    placers.reset({2, 0});
    EXPECT_EQ(placers.size(), 0u);
    // A player without a name places flags for nobody.
    placers.flagged(1, 1, "", true);
    EXPECT_EQ(placers.size(), 0u);
}
