// Player names on a real server: the join relay, WELCOME, PLAYER_QUIT, unique and
// cleaned names, and a client that speaks the first schema.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Chunks.h"
#include "FrameSocket.h"
#include "Messages.h"
#include "Players.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "OldClient.h"
#include "old_yarv.pb.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;
using yvtest::FrameSocket;
using yvtest::OldClient;
using yvtest::expected_id;
using yvtest::join_as;


// The next frame that is not a score line.
std::optional<MessageWrapper> receive_past_scores(FrameSocket& s) {
    // Skips score lines (PLAYER_UPDATE). It returns whatever receive yields after them, including
    // an empty result when nothing arrives.
    auto m = s.receive();
    while (m && m->type() == MessageWrapper::PLAYER_UPDATE) m = s.receive();
    return m;
}

class PlayerNamesTest : public ::testing::Test {
protected:
    PlayerNamesTest() {
        // The save holds a single chunk at (0, 0), so each joiner is sent exactly one chunk, which
        // joined_name checks.
        yvtest::write_file(dir.file("save.yv"), yvtest::save_file({{{0, 0}, yvtest::ring_chunk_bytes()}}));
        server = std::make_unique<yvtest::ServerProcess>(dir.path());
    }
    // Every test must end with the server exiting with status 0.
    ~PlayerNamesTest() override { EXPECT_EQ(server->stop(), std::optional<int>(0)) << server->log(); }

    std::unique_ptr<FrameSocket> connect() { return std::make_unique<FrameSocket>(server->port()); }
    static int32_t id_of(FrameSocket& s) { return expected_id("127.0.0.1" + std::to_string(s.local_port())); }

    // The name the server gave a joiner, as WELCOME `you` tells it.
    std::string joined_name(FrameSocket& s, const std::optional<std::string>& raw) {
        const auto joined = join_as(s, raw);
        EXPECT_EQ(joined.chunks, 1u);
        EXPECT_TRUE(joined.welcome.welcome().has_you());
        return joined.welcome.welcome().you().name();
    }

    yvtest::TempDir dir;
    std::unique_ptr<yvtest::ServerProcess> server;
};

TEST_F(PlayerNamesTest, NamedPlayersSeeEachOtherInJoinWelcomeAndQuit) {
    auto ann = connect();
    const auto ann_joined = join_as(*ann, "ann", 1, 2);
    const auto& ann_you = ann_joined.welcome.welcome().you();
    EXPECT_EQ(ann_you.name(), "ann");
    EXPECT_EQ(ann_you.id(), id_of(*ann));
    EXPECT_EQ(ann_you.x(), 1);
    EXPECT_EQ(ann_you.y(), 2);
    EXPECT_EQ(ann_you.squares_opened(), 0);
    EXPECT_EQ(ann_you.mines_hit(), 0);
    // The first joiner finds nobody else listed. A joiner never appears in its own players list.
    EXPECT_EQ(ann_joined.welcome.welcome().players_size(), 0);

    auto bob = connect();
    const auto bob_joined = join_as(*bob, "bob", 3, 4);
    ASSERT_EQ(bob_joined.welcome.welcome().players_size(), 1);
    const auto& listed = bob_joined.welcome.welcome().players(0);
    EXPECT_EQ(listed.name(), "ann");
    EXPECT_EQ(listed.id(), id_of(*ann));
    EXPECT_EQ(listed.x(), 1);
    EXPECT_EQ(listed.y(), 2);
    EXPECT_EQ(bob_joined.welcome.welcome().you().name(), "bob");

    auto relay = ann->receive();
    ASSERT_TRUE(relay);
    ASSERT_EQ(relay->type(), MessageWrapper::PLAYER_JOIN);
    EXPECT_EQ(relay->player().name(), "bob");
    EXPECT_EQ(relay->player().id(), id_of(*bob));
    EXPECT_EQ(relay->player().x(), 3);
    EXPECT_EQ(relay->player().y(), 4);

    // The departure carries the name; its position is 0, 0 whatever the last move was.
    ann->send(yvtest::cursor_move(5, -6));
    // Waiting for bob to see the move proves the server took it before ann closed, so the 0, 0 in
    // the departure is not just a lost move.
    auto moved = bob->receive();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->type(), MessageWrapper::CURSOR_MOVE);
    const int32_t ann_id = id_of(*ann);
    ann->close();
    auto quit = bob->receive();
    ASSERT_TRUE(quit);
    ASSERT_EQ(quit->type(), MessageWrapper::PLAYER_QUIT);
    EXPECT_EQ(quit->playerquit().name(), "ann");
    EXPECT_EQ(quit->playerquit().id(), ann_id);
    EXPECT_EQ(quit->playerquit().x(), 0);
    EXPECT_EQ(quit->playerquit().y(), 0);
}

TEST_F(PlayerNamesTest, NamesTakenByConnectedPlayersAreMadeUnique) {
    const std::string x24(24, 'x');
    const std::string e24 = [] {
        std::string s;
        for (int i = 0; i < 24; ++i) s += "\xC3\xA9";
        return s;
    }();
    // 40 bytes are 20 two-byte characters. The cut counts characters, not bytes: 24 less the 4 of
    // " (2)" leaves 20.
    const std::string e20 = e24.substr(0, 40);
    struct Case {
        std::string raw;
        std::vector<std::string> given;
    };
    const std::vector<Case> cases = {
        {"ann", {"ann", "ann (2)", "ann (3)"}},
        // The whole stays within 24 characters: the name gives way to the number.
        {x24, {x24, std::string(20, 'x') + " (2)"}},
        {e24, {e24, e20 + " (2)"}},
        // A cut that ends in a space drops it.
        {"abcdefghijklmnopqrs tuvw", {"abcdefghijklmnopqrs tuvw", "abcdefghijklmnopqrs (2)"}},
    };
    // Every socket is kept open so its name stays taken. Otherwise later joiners could be given
    // freed names, and the expected order would break.
    std::vector<std::unique_ptr<FrameSocket>> held;
    for (const auto& c : cases) {
        for (const auto& expected : c.given) {
            held.push_back(connect());
            // Within a case, the first joiner gets the name as asked, and later joiners are
            // numbered from 2 in order of joining.
            EXPECT_EQ(joined_name(*held.back(), c.raw), expected) << c.raw;
        }
    }
    // A name that was asked for literally is not handed out twice either.
    held.push_back(connect());
    // "ann (2)" is already held by the second ann, so the suffix is added to the whole requested
    // name.
    EXPECT_EQ(joined_name(*held.back(), "ann (2)"), "ann (2) (2)");

    // A name set free by a departure is given again.
    held[1]->close();
    ASSERT_TRUE(yvtest::wait_until([&] {
        auto probe = connect();
        return joined_name(*probe, "ann") == "ann (2)";
    }));
}

TEST_F(PlayerNamesTest, HostileNamesAreCleanedBeforeAnyoneSeesThem) {
    auto observer = connect();
    join_as(*observer, "observer");
    struct Case {
        std::string raw;
        std::string cleaned;
    };
    // Each cleaned name must match across WELCOME, the join relay the observer sees, and the
    // departure.
    const std::vector<Case> cases = {
        {std::string("a\x01" "b\nc\x7f\td", 8), "abcd"},
        {"\x1b[31mred\x1b[0m", "[31mred[0m"},
        {std::string(1000, 'z'), std::string(24, 'z')},
        {"an\xFFn\xC3", "ann"},
        {"\xED\xA0\x80" "eve\xC0\xAF", "eve"},
        {"  spaced   out  ", "spaced out"},
    };
    for (const auto& c : cases) {
        auto s = connect();
        EXPECT_EQ(joined_name(*s, c.raw), c.cleaned);
        auto relay = observer->receive();
        ASSERT_TRUE(relay);
        ASSERT_EQ(relay->type(), MessageWrapper::PLAYER_JOIN);
        EXPECT_EQ(relay->player().name(), c.cleaned);
        // Closing right away means the observer's next frame is this quit, before the next case
        // joins.
        s->close();
        auto quit = observer->receive();
        ASSERT_TRUE(quit);
        EXPECT_EQ(quit->type(), MessageWrapper::PLAYER_QUIT);
        EXPECT_EQ(quit->playerquit().name(), c.cleaned);
    }
    // Nothing left of a name is no name: such a player is known by its ID only.
    auto nameless = connect();
    // All four bytes are removed in cleaning, leaving an empty name.
    const auto joined = join_as(*nameless, std::string("\x01\x02 \x7f", 4));
    EXPECT_FALSE(joined.welcome.welcome().you().has_name());
    EXPECT_EQ(joined.welcome.welcome().you().id(), id_of(*nameless));
    auto relay = observer->receive();
    ASSERT_TRUE(relay);
    EXPECT_FALSE(relay->player().has_name());
}

TEST_F(PlayerNamesTest, AClientOfTheFirstSchemaJoinsAndPlays) {
    using OldWrapper = yv::old_message::MessageWrapper;
    auto ann = connect();
    join_as(*ann, "ann", 7, 7);
    // Ann scores, so that the old client is sent score lines too.
    ann->send(yvtest::client_message(MessageWrapper::SQUARE_OPEN, 5, 5));
    ASSERT_TRUE(ann->receive());

    OldClient old(server->port());
    OldWrapper join;
    // The first-schema join here sets no name.
    join.set_type(OldWrapper::PLAYER_JOIN);
    join.mutable_player()->set_x(2);
    join.mutable_player()->set_y(3);
    old.send(join);
    auto welcome = old.receive();
    ASSERT_TRUE(welcome);
    ASSERT_EQ(welcome->type(), OldWrapper::WELCOME);
    EXPECT_EQ(welcome->welcome().version(), 1);
    ASSERT_EQ(welcome->welcome().players_size(), 1);
    EXPECT_EQ(welcome->welcome().players(0).name(), "ann");
    int chunks = 0;
    int updates = 0;
    // Frames are read until the single chunk arrives. The score lines counted on the way should be
    // ann's one line.
    while (chunks < 1) {
        auto m = old.receive();
        ASSERT_TRUE(m);
        if (m->type() == OldWrapper::CHUNK_BYTES) {
            ++chunks;
            EXPECT_EQ(m->chunkbytes().data().size(), 256u);
        } else if (m->type() == OldWrapper::PLAYER_UPDATE) {
            ++updates;
        }
    }
    EXPECT_EQ(updates, 1);

    // The others see it without a name.
    auto relay = receive_past_scores(*ann);
    ASSERT_TRUE(relay);
    ASSERT_EQ(relay->type(), MessageWrapper::PLAYER_JOIN);
    EXPECT_FALSE(relay->player().has_name());
    EXPECT_EQ(relay->player().x(), 2);

    // It plays: a flag comes back as its chunk.
    OldWrapper flag;
    flag.set_type(OldWrapper::SQUARE_FLAG);
    flag.mutable_squareflag()->set_x(1);
    flag.mutable_squareflag()->set_y(3);
    old.send(flag);
    std::optional<OldWrapper> update;
    // Other frames may come before the chunk, so reading continues until CHUNK_BYTES arrives or
    // nothing does.
    do update = old.receive();
    while (update && update->type() != OldWrapper::CHUNK_BYTES);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkbytes().x(), 0);
    // (1, 3) is row 3, column 1 of the 16-wide chunk. After the flag, that square's byte must
    // carry 2 in its low two bits.
    EXPECT_EQ(static_cast<unsigned char>(update->chunkbytes().data()[3 * 16 + 1]) & 0x03, 2);

    // Its departure parses too.
    ann->close();
    std::optional<OldWrapper> quit;
    do quit = old.receive();
    while (quit && quit->type() != OldWrapper::PLAYER_QUIT);
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->playerquit().name(), "ann");
}

}  // namespace
