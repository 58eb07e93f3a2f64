// Watchers: joined through a real server but never announced, their cursors kept to
// themselves, their actions refused and their number told to everyone; a client of the
// first schema beside them; a watcher's client against a server that does not know
// watchers; and following a player on the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Barrier.h"
#include "FakeServer.h"
#include "FrameSocket.h"
#include "LoopRunner.h"
#include "Messages.h"
#include "NetworkGame.h"
#include "OldClient.h"
#include "Players.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "Tmux.h"
#include "old_yarv.pb.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;
using yvtest::FrameSocket;

constexpr const char* REFUSED = "Watching: you cannot open or flag";

// The counts of watchers among `frames`, in order.
std::vector<int> watching_counts(const std::vector<MessageWrapper>& frames) {
    std::vector<int> counts;
    for (const MessageWrapper& m : frames)
        if (m.type() == MessageWrapper::PLAYER_UPDATE && m.has_watching()) counts.push_back(m.watching());
    return counts;
}

size_t count_of(const std::vector<MessageWrapper>& frames, MessageWrapper::Type type) {
    size_t n = 0;
    for (const MessageWrapper& m : frames) n += m.type() == type;
    return n;
}

class WatchTest : public ::testing::Test {
protected:
    WatchTest() { server = std::make_unique<yvtest::ServerProcess>(dir.path()); }
    ~WatchTest() override { EXPECT_EQ(server->stop(), std::optional<int>(0)) << server->log(); }

    std::unique_ptr<FrameSocket> player(const std::string& name, yvtest::Joined* out = nullptr) {
        auto s = std::make_unique<FrameSocket>(server->port());
        const yvtest::Joined got = yvtest::join_as(*s, name);
        EXPECT_EQ(got.chunks, 1u) << name;
        if (out) *out = got;
        return s;
    }
    std::unique_ptr<FrameSocket> watcher(const std::string& name, yvtest::Joined* out = nullptr) {
        auto s = std::make_unique<FrameSocket>(server->port());
        MessageWrapper join = yvtest::named_join(name, 4, 4);
        join.mutable_player()->set_watcher(true);
        s->send(join);
        const yvtest::Joined got = yvtest::read_join(*s);
        EXPECT_EQ(got.chunks, 1u) << name;
        if (out) *out = got;
        return s;
    }

    yvtest::TempDir dir;
    std::unique_ptr<yvtest::ServerProcess> server;
};

TEST_F(WatchTest, AWatcherIsNeverAnnouncedItsCursorStaysItsOwnAndItsActionsAreRefused) {
    auto ann = player("ann");
    yvtest::Joined first;
    auto wat = watcher("wat", &first);
    EXPECT_TRUE(first.welcome.welcome().watcher());
    EXPECT_EQ(first.welcome.welcome().nplayers(), 1);
    EXPECT_EQ(watching_counts(first.others), std::vector<int>{1});

    // Ann hears the count, and nothing of the watcher itself.
    auto heard = yvtest::frames_until_barrier(*ann, {ann.get(), wat.get()})[0];
    EXPECT_EQ(watching_counts(heard), std::vector<int>{1}) << yvtest::describe(heard);
    EXPECT_EQ(count_of(heard, MessageWrapper::PLAYER_JOIN), 0u) << yvtest::describe(heard);

    // Its moves, opens and flags: Ann hears nothing, the board stays, the watcher is told.
    wat->send(yvtest::cursor_move(2, 3));
    wat->send(yvtest::client_message(MessageWrapper::CLEAR_AT, 2, 3));
    wat->send(yvtest::client_message(MessageWrapper::SQUARE_OPEN, 2, 3));
    wat->send(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 5, 5));
    const auto after = yvtest::frames_until_barrier(*wat, {ann.get(), wat.get()});
    EXPECT_TRUE(after[0].empty()) << yvtest::describe(after[0]);
    std::vector<std::string> notices;
    for (const MessageWrapper& m : after[1]) {
        EXPECT_NE(m.type(), MessageWrapper::CHUNK_BYTES);
        if (m.has_notice()) notices.push_back(m.notice());
    }
    EXPECT_EQ(notices, std::vector<std::string>(2, REFUSED));

    // A chat line goes out under its name.
    MessageWrapper line;
    line.set_type(MessageWrapper::PLAYER_UPDATE);
    line.mutable_chat()->set_text("hi");
    wat->send(line);
    const auto chat = yvtest::frames_until_barrier(*wat, {ann.get(), wat.get()});
    for (const auto& frames : chat) {
        ASSERT_EQ(frames.size(), 1u) << yvtest::describe(frames);
        EXPECT_EQ(frames[0].chat().name(), "wat");
    }

    // A second watcher makes two; a player joining then is told two, and is not listed
    // the watchers.
    auto second = watcher("second");
    const auto counted = yvtest::frames_until_barrier(*second, {wat.get(), ann.get(), second.get()});
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(watching_counts(counted[i]), std::vector<int>{2}) << yvtest::describe(counted[i]);
    yvtest::Joined bob_joined;
    auto bob = player("bob", &bob_joined);
    EXPECT_EQ(bob_joined.welcome.welcome().nplayers(), 1);
    ASSERT_EQ(bob_joined.welcome.welcome().players_size(), 1);
    EXPECT_EQ(bob_joined.welcome.welcome().players(0).name(), "ann");
    EXPECT_FALSE(bob_joined.welcome.welcome().watcher());
    EXPECT_EQ(watching_counts(bob_joined.others), std::vector<int>{2});
    heard = yvtest::frames_until_barrier(*ann, {ann.get(), wat.get(), second.get(), bob.get()})[0];
    ASSERT_EQ(heard.size(), 1u) << yvtest::describe(heard);
    EXPECT_EQ(heard[0].player().name(), "bob");

    // A watcher leaving: one, and no PLAYER_QUIT.
    MessageWrapper quit;
    quit.set_type(MessageWrapper::PLAYER_QUIT);
    wat->send(quit);
    const auto left = yvtest::frames_until_barrier(*ann, {ann.get(), bob.get(), second.get()});
    for (const auto& frames : left) {
        EXPECT_EQ(watching_counts(frames), std::vector<int>{1}) << yvtest::describe(frames);
        EXPECT_EQ(count_of(frames, MessageWrapper::PLAYER_QUIT), 0u) << yvtest::describe(frames);
    }
}

TEST_F(WatchTest, AClientOfTheFirstSchemaPlaysBesideAWatcher) {
    using Old = yv::old_message::MessageWrapper;
    yvtest::OldClient old(server->port());
    old.join();
    auto next_chunk = [&old] {
        std::vector<Old> before;
        for (int i = 0; i < 50; ++i) {
            auto m = old.receive();
            if (!m) break;
            if (m->type() == Old::CHUNK_BYTES) return std::optional<std::vector<Old>>(before);
            before.push_back(*m);
        }
        return std::optional<std::vector<Old>>();
    };
    ASSERT_TRUE(next_chunk());
    auto wat = watcher("wat");
    wat->send(yvtest::cursor_move(1, 1));
    yvtest::frames_until_barrier(*wat);
    // The count reaches it too and parses; nothing else of the watcher does.
    const auto joined = next_chunk();
    ASSERT_TRUE(joined) << "no answer to the watcher's request";
    ASSERT_EQ(joined->size(), 1u);
    EXPECT_EQ((*joined)[0].type(), Old::PLAYER_UPDATE) << (*joined)[0].ShortDebugString();
    Old open;
    open.set_type(Old::SQUARE_OPEN);
    open.mutable_squareopen()->set_x(3);
    open.mutable_squareopen()->set_y(3);
    old.send(open);
    const auto before = next_chunk();
    ASSERT_TRUE(before) << "the old client's open was not answered";
    EXPECT_TRUE(before->empty());
    // The watcher saw the old client's change.
    const auto seen = yvtest::frames_before(*wat, [](const MessageWrapper& m) { return m.has_chunkbytes(); });
    EXPECT_TRUE(seen);
}

// A client and its game proxy, joining as a watcher, on an event loop the test runs in
// small steps.
struct WatchingPlayer : yvtest::LoopRunner {
    WatchingPlayer() : LoopRunner(ctx), client(ctx), game(client) {
        client.event_map.connect(MessageWrapper::CHUNK_BYTES,
                                 [this](const MessageWrapper& m) { game.chunk_update_handler(m); });
        game.set_watcher(true);
        game.ev_watch_notice.connect([this](const std::string& text) { notices.push_back(text); });
    }
    boost::asio::io_context ctx;
    yv::Client client;
    yv::NetworkGame game;
    std::vector<std::string> notices;
};

TEST(WatchClient, AServerThatDoesNotKnowWatchersIsToldOfOnceAndActionsStayHere) {
    const std::string unknown = "This server does not know watchers: the others see your cursor";
    struct Case {
        const char* what;
        bool server_knows;
    };
    for (const Case& c : {Case{"an old server", false}, Case{"a server that knows", true}}) {
        SCOPED_TRACE(c.what);
        yvtest::FakeServer server;
        WatchingPlayer p;
        p.client.connect("127.0.0.1", std::to_string(server.port()));
        auto peer = server.accept(p.pump());
        ASSERT_TRUE(peer);
        const auto join = peer->receive(5s, p.pump());
        ASSERT_TRUE(join);
        EXPECT_TRUE(join->player().watcher());
        MessageWrapper welcome = yvtest::welcome();
        if (c.server_knows) welcome.mutable_welcome()->set_watcher(true);
        // Told once, however many times it is welcomed; the chunk after is the barrier.
        peer->send(welcome);
        peer->send(welcome);
        peer->send(yvtest::chunk_bytes(0, 0, std::string(256, '\0')));
        ASSERT_TRUE(p.run_until([&] { return p.game.get_chunk(yv::Coordinates(0, 0)).has_value(); }));
        p.game.open_square_handler(1, 1);
        p.game.flag_square_handler(1, 1);
        p.game.cursor_move_handler(7, 8);
        // Only the move goes out.
        const auto next = peer->receive(5s, p.pump());
        ASSERT_TRUE(next);
        EXPECT_EQ(next->type(), MessageWrapper::CURSOR_MOVE);
        const std::string refused = std::string(REFUSED) + " (q quits)";
        std::vector<std::string> expected = {refused, refused};
        if (!c.server_knows) expected.insert(expected.begin(), unknown);
        EXPECT_EQ(p.notices, expected);
    }
}

// The follower watches; bob is a client the test plays by hand.
TEST_F(WatchTest, FollowingKeepsThePlayersCursorInSightUntilOneMoves) {
    yvtest::Joined bob_joined;
    auto bob = player("bob", &bob_joined);
    yvtest::TmuxSession a(80, 24,
                          "cd " + dir.path() + " && env HOME=" + dir.path() + " LC_ALL=C.UTF-8 " + YARV_BINARY +
                              " --host 127.0.0.1 -p " + std::to_string(server->port()) +
                              " --watch --name eve; echo EXIT=$?");
    ASSERT_TRUE(a.wait_for_text(L"1 watching", 10s)) << a.text();
    ASSERT_TRUE(a.wait_for_text(L"o bob")) << a.text();
    a.keys("F");
    EXPECT_TRUE(a.wait_for_text(L"Following bob; move to stop")) << a.text();
    EXPECT_TRUE(a.wait_for_text(L"Pos 0, 0")) << a.text();

    // A step in sight leaves the view; one far out of it brings the view there.
    bob->send(yvtest::cursor_move(2, 1));
    EXPECT_TRUE(a.wait_for_text(L"(2, 1)")) << a.text();
    EXPECT_TRUE(a.shows(L"Pos 0, 0")) << a.text();
    bob->send(yvtest::cursor_move(300, -40));
    EXPECT_TRUE(a.wait_for_text(L"Pos 300, -40", 10s)) << a.text();

    // Opening is refused here, and moving ends following.
    a.keys("Space");
    EXPECT_TRUE(a.wait_for_text(L"Watching: you cannot open or flag")) << a.text();
    a.keys("l");
    EXPECT_TRUE(a.wait_for_text(L"Stopped following bob")) << a.text();
    EXPECT_TRUE(a.wait_for_text(L"Pos 301, -40")) << a.text();
    bob->send(yvtest::cursor_move(-500, 500));
    EXPECT_TRUE(a.wait_for_text(L"(-500, 500)", 10s)) << a.text();
    EXPECT_TRUE(a.shows(L"Pos 301, -40")) << a.text();

    // Bob heard nothing of the watcher but the count.
    const auto heard = yvtest::frames_until_barrier(*bob);
    for (const MessageWrapper& m : heard)
        EXPECT_TRUE(m.type() == MessageWrapper::PLAYER_UPDATE && m.has_watching()) << m.ShortDebugString();
    a.keys("q");
    EXPECT_TRUE(a.wait_for_text(L"EXIT=0")) << a.text();
}

}  // namespace
