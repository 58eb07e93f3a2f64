// The server's limits on what one host may do, against a real server with small budgets
// set in its rc file.
#include "ActionBudget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "Barrier.h"
#include "FrameSocket.h"
#include "Messages.h"
#include "Players.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "StreamLoader.h"
#include "Config.h"
#include "PeerKey.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;
using yvtest::FrameSocket;
using Clock = std::chrono::steady_clock;

// Many frames in one write, as a hostile client sends them.
std::string frames(const std::vector<MessageWrapper>& messages) {
    std::string out;
    for (const auto& m : messages) out += yvtest::frame_bytes(m);
    return out;
}

// Squares in chunks far apart from each other and from the origin.
std::vector<MessageWrapper> far_away(MessageWrapper::Type type, int first, int n) {
    std::vector<MessageWrapper> out;
    for (int i = first; i < first + n; ++i) out.push_back(yvtest::client_message(type, 100'000 * i + 5, -70'000 * i + 9));
    return out;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ActionBudgetTest : public ::testing::Test {
protected:
    void start(const std::string& rc) {
        yvtest::write_file(dir.file(".yvrc"), rc);
        server = std::make_unique<yvtest::ServerProcess>(dir.path());
    }

    ~ActionBudgetTest() override {
        if (server) {
            EXPECT_EQ(server->stop(), std::optional<int>(0)) << server->log();
        }
    }

    // Joins and reads the whole board, of `chunks` chunks. A join is not an action, so it
    // leaves the budget whole.
    std::unique_ptr<FrameSocket> joined(size_t chunks = 1, const char* host = nullptr) {
        auto s = std::make_unique<FrameSocket>(server->port(), 0, host);
        EXPECT_EQ(yvtest::join_as(*s, std::nullopt, 0, 0, chunks).chunks, chunks);
        return s;
    }

    // Waits until the server has handled everything `s` sent before: the answer to a
    // request for the origin chunk comes after all of it. The number of frames before it.
    static size_t answers_before_sync(FrameSocket& s) { return yvtest::frames_until_barrier(s).size(); }

    size_t generated() const { return occurrences(server->log(), "[board] generating chunk at"); }

    yvtest::TempDir dir;
    std::unique_ptr<yvtest::ServerProcess> server;
};

TEST_F(ActionBudgetTest, AConnectionOverItsActionBudgetGetsOnlyItsBudgetsAnswers) {
    // 20 actions at once, then one every 100 seconds.
    start(R"({"max_actions_per_second": 0.01, "max_action_burst": 20})");
    auto flooder = joined();
    // From another host: one host's connections share a budget.
    auto bystander = joined(1, "127.0.0.2");
    auto arrival = flooder->receive();
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->type(), MessageWrapper::PLAYER_JOIN);

    std::vector<MessageWrapper> requests(200, yvtest::client_message(MessageWrapper::CHUNK_REQUEST, 0, 0));
    // Every other kind of action counts too; none of these is answered.
    requests.push_back(yvtest::client_message(MessageWrapper::CURSOR_MOVE, 3, 3));
    requests.push_back(yvtest::client_message(MessageWrapper::CLEAR_AT));
    requests.push_back(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 1, 1));
    requests.push_back(yvtest::client_message(MessageWrapper::SQUARE_OPEN, 1, 1));
    flooder->send_raw(frames(requests));
    EXPECT_EQ(flooder->receive_n(20, 10s).size(), 20u);

    // The bystander saw the flooder's 20 answers, and its own request is served at once;
    // the flooder, still connected, gets that answer too.
    EXPECT_EQ(bystander->receive_n(20, 10s).size(), 20u);
    EXPECT_TRUE(yvtest::nothing_before_barrier(*bystander, {bystander.get(), flooder.get()}));

    // The flooder can answer nothing more, so the end of its stream is its barrier: the
    // server reads it after every frame before it, and tells the bystander of the departure.
    // Every answer goes to all connections, so none of the over-budget ones may come first.
    flooder->shutdown_sending();
    const auto before_departure = yvtest::frames_before(
        *bystander, [](const MessageWrapper& m) { return m.type() == MessageWrapper::PLAYER_QUIT; });
    ASSERT_TRUE(before_departure) << "the flooder's departure was not announced";
    EXPECT_TRUE(before_departure->empty()) << yvtest::describe(*before_departure);
    std::vector<MessageWrapper> after;
    while (auto m = flooder->receive(10s)) after.push_back(*m);
    EXPECT_TRUE(flooder->closed_by_peer());
    EXPECT_TRUE(after.empty()) << yvtest::describe(after);
    // One report line names the drops.
    EXPECT_EQ(occurrences(server->log(), "over budget: 1 actions dropped"), 1u) << server->log();
    EXPECT_EQ(occurrences(server->log(), "over budget"), 1u);
}

TEST_F(ActionBudgetTest, FarAwayOpensStopGeneratingAtTheBudgetAndResumeAsItRefills) {
    const double rate = 20;
    const double burst = 60;
    start(R"({"max_new_chunks_per_second": 20, "max_new_chunk_burst": 60, "max_action_burst": 100000})");
    const auto started = Clock::now();
    auto flooder = joined();
    const size_t before = generated();

    flooder->send_raw(frames(far_away(MessageWrapper::SQUARE_OPEN, 1, 100)));
    answers_before_sync(*flooder);
    const size_t first = generated() - before;
    const double first_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // An open may add up to 25 chunks: with fewer tokens it is refused. A flood fill may
    // add more than that and finish; the connection then pays it back.
    const double flood = 25;
    EXPECT_GT(first, burst - 25);
    EXPECT_LE(first, burst + rate * first_seconds + flood);

    // Flags far away each add a chunk or two: once the bucket is empty they are refused too.
    flooder->send_raw(frames(far_away(MessageWrapper::SQUARE_FLAG, 200, 100)));
    answers_before_sync(*flooder);
    const size_t second = generated() - before;
    const double second_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_LE(second, burst + rate * second_seconds + flood);

    // As the bucket refills, an open far away generates again: one more every so often
    // until one does.
    int next = 1000;
    size_t third = second;
    EXPECT_TRUE(yvtest::wait_until(
        [&] {
            flooder->send(far_away(MessageWrapper::SQUARE_OPEN, next++, 1)[0]);
            answers_before_sync(*flooder);
            third = generated() - before;
            return third > second;
        },
        10s, 50ms));
    const double third_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_LE(third, burst + rate * third_seconds + flood);

    // Another host has a budget of its own. The board has the origin chunk and all that
    // were generated.
    auto other = joined(1 + generated(), "127.0.0.2");
    other->send(far_away(MessageWrapper::SQUARE_OPEN, 900, 1)[0]);
    answers_before_sync(*other);
    EXPECT_GT(generated() - before, third);
}

TEST_F(ActionBudgetTest, ChunkRequestsNeverGenerate) {
    start("{}");
    auto client = joined();
    const size_t before = generated();
    std::vector<MessageWrapper> requests;
    for (int i = 1; i <= 50; ++i) requests.push_back(yvtest::client_message(MessageWrapper::CHUNK_REQUEST, 1000 * i, -1000 * i));
    client->send_raw(frames(requests));
    EXPECT_EQ(answers_before_sync(*client), 0u);
    EXPECT_EQ(generated(), before);
}

TEST_F(ActionBudgetTest, OneHostsConnectionsShareOneBudget) {
    const double rate = 1;
    const double burst = 50;
    start(R"({"max_new_chunks_per_second": 1, "max_new_chunk_burst": 50, "max_action_burst": 100000,
              "max_connections_per_peer": 0, "max_connections_per_second": 0})");
    const auto started = Clock::now();
    const size_t before = generated();
    // 1,000 connections one after another, each with one open far away, as a script that
    // reconnects for a fresh budget would.
    for (int i = 1; i <= 1000; ++i) {
        FrameSocket s(server->port());
        s.send(far_away(MessageWrapper::SQUARE_OPEN, i, 1)[0]);
        answers_before_sync(s);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // What one connection may add, with one flood fill beyond its estimate.
    const size_t added = generated() - before;
    EXPECT_LE(added, burst + rate * seconds + 25) << seconds << " s";
    EXPECT_GT(added, burst - 25);
}

TEST_F(ActionBudgetTest, MaxChunksRefusesGrowthOneHostStopsAtItsShareAndTheBoardStaysLoadable) {
    start(R"({"max_chunks": 40})");
    // Flags add exactly the chunks they may add (opens may flood beyond their estimate);
    // one host may add a quarter of the room, 10 chunks.
    auto client = joined();
    client->send_raw(frames(far_away(MessageWrapper::SQUARE_FLAG, 1, 200)));
    answers_before_sync(*client);
    const size_t alone = generated();
    EXPECT_LE(alone, 10u);
    EXPECT_GT(alone, 10u - 4u);
    EXPECT_EQ(occurrences(server->log(), "max_chunks (40)"), 0u) << server->log();

    // Other hosts fill the rest of the room. The board started with its origin chunk.
    int first = 1000;
    for (const char* host : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        auto other = joined(1 + generated(), host);
        other->send_raw(frames(far_away(MessageWrapper::SQUARE_FLAG, first, 200)));
        // The client reads all it is told of that too.
        yvtest::frames_until_barrier(*other, {other.get(), client.get()});
        first += 1000;
    }
    const size_t chunks = 1 + generated();
    EXPECT_LE(chunks, 40u);
    EXPECT_GT(chunks, 40u - 4u);
    EXPECT_EQ(occurrences(server->log(), "max_chunks (40)"), 1u) << server->log();

    // Actions where the board already is still work: the client takes back its first flag.
    client->send(far_away(MessageWrapper::SQUARE_FLAG, 1, 1)[0]);
    // The last host's departure may come first.
    const auto answers = yvtest::frames_until_barrier(*client);
    ASSERT_FALSE(answers.empty());
    const MessageWrapper& update = answers.back();
    ASSERT_EQ(update.type(), MessageWrapper::CHUNK_BYTES) << yvtest::describe(answers);
    // Square (100005, -69991) is (5, 9) in chunk (6250, -4375).
    EXPECT_EQ(update.chunkbytes().x(), 6250);
    EXPECT_EQ(update.chunkbytes().y(), -4375);
    EXPECT_EQ(update.chunkbytes().data()[9 * 16 + 5] & 3, 0);

    client.reset();
    ASSERT_EQ(server->stop(), std::optional<int>(0)) << server->log();
    server.reset();
    auto game = yv::Loader::loadGame(dir.file("save.yv"));
    ASSERT_TRUE(game);
    EXPECT_EQ(game->board.get_chunks().size(), chunks);
}

// The budgets themselves, on an injected clock.
class AccountTest : public ::testing::Test {
protected:
    AccountTest() {
        yv::config.merge({{"max_actions_per_second", 2},
                          {"max_action_burst", 4},
                          {"max_new_chunks_per_second", 1},
                          {"max_new_chunk_burst", 10},
                          {"max_chunks", 1000}});
    }
    // The built-in defaults again.
    ~AccountTest() override {
        yv::config.merge({{"max_actions_per_second", 60},
                          {"max_action_burst", 240},
                          {"max_new_chunks_per_second", 10},
                          {"max_new_chunk_burst", 400},
                          {"max_chunks", 4'000'000}});
    }

    yv::server::PeerKey peer_of(const char* address) {
        return yv::server::PeerKey::of(boost::asio::ip::make_address(address));
    }

    yv::Board board;
    yv::server::ActionBudget budget{board};
    const yv::server::PeerKey peer = peer_of("127.0.0.1");
    const Clock::time_point t0 = Clock::now();
};

TEST_F(AccountTest, APeersSessionsShareItsBurstThenItsRateAndItIsReportedOnceAMinute) {
    yvtest::LogCapture log;
    auto a = budget.open_account(peer, t0);
    auto a2 = budget.open_account(peer, t0);
    auto b = budget.open_account(peer_of("::ffff:127.0.0.2"), t0);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(budget.admit_action(i % 2 ? *a : *a2, t0)) << i;
    EXPECT_FALSE(budget.admit_action(*a, t0));
    EXPECT_FALSE(budget.admit_action(*a2, t0 + 100ms)) << "the same peer's other session";
    EXPECT_TRUE(budget.admit_action(*b, t0)) << "another peer has its own budget";
    EXPECT_TRUE(budget.admit_action(*a, t0 + 500ms)) << "two a second";
    EXPECT_FALSE(budget.admit_action(*a, t0 + 500ms));
    EXPECT_EQ(log.count("[Server] 127.0.0.1 over budget: 1 actions dropped"), 1u);
    EXPECT_EQ(log.count("over budget"), 1u) << "the second drop waits for the next report";
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(budget.admit_action(*a, t0 + 61s)) << "full again";
    EXPECT_FALSE(budget.admit_action(*a, t0 + 61s));
    EXPECT_EQ(log.count("over budget: 3 actions dropped"), 1u) << "the drops since the last report";
}

TEST_F(AccountTest, APeerThatComesBackFindsItsAccountUntilItWouldBeFullAgain) {
    yvtest::LogCapture log;
    {
        auto a = budget.open_account(peer, t0);
        for (int i = 0; i < 5; ++i) budget.admit_action(*a, t0);
    }
    // Gone and back at once: still empty.
    {
        auto a = budget.open_account(peer, t0 + 1500ms);
        EXPECT_TRUE(budget.admit_action(*a, t0 + 1500ms)) << "1.5 s at two a second: three";
        EXPECT_TRUE(budget.admit_action(*a, t0 + 1500ms));
        EXPECT_TRUE(budget.admit_action(*a, t0 + 1500ms));
        EXPECT_FALSE(budget.admit_action(*a, t0 + 1500ms));
    }
    EXPECT_EQ(budget.account_count(), 1u);
    // Full again, but its report is not a minute old: a new account would report again.
    budget.open_account(peer_of("127.0.0.9"), t0 + 10s);
    EXPECT_EQ(budget.account_count(), 2u);
    // A minute on, nothing tells it from a new one: it is dropped.
    budget.open_account(peer_of("127.0.0.9"), t0 + 61s);
    EXPECT_EQ(budget.account_count(), 1u);
    // An account a session holds stays whatever it holds.
    auto held = budget.open_account(peer, t0 + 62s);
    budget.open_account(peer_of("127.0.0.9"), t0 + 200s);
    EXPECT_EQ(budget.account_count(), 2u);
    EXPECT_EQ(log.count("over budget"), 1u);
}

TEST_F(AccountTest, GrowthIsAdmittedByItsEstimateAndChargedWhatItReallyAdded) {
    auto a = budget.open_account(peer, t0);
    EXPECT_TRUE(budget.admit_growth(*a, 10, t0));
    for (int i = 1; i <= 6; ++i) board.chunks[yv::Coordinates(i, 0)] = yv::Chunk();
    budget.settle_growth(*a, t0);
    EXPECT_FALSE(budget.admit_growth(*a, 5, t0)) << "4 left";
    EXPECT_TRUE(budget.admit_growth(*a, 4, t0));
    EXPECT_TRUE(budget.admit_growth(*a, 0, t0)) << "an action that adds nothing always passes";
    EXPECT_TRUE(budget.admit_growth(*a, 5, t0 + 1s));
    // An estimate above the whole burst passes once the bucket is full again, or it never could.
    EXPECT_FALSE(budget.admit_growth(*a, 11, t0 + 1s));
    EXPECT_TRUE(budget.admit_growth(*a, 11, t0 + 7s));
}

TEST_F(AccountTest, NoActionGrowsTheBoardPastMaxChunksNorOnePeerPastAQuarterOfIt) {
    yv::config["max_chunks"] = 40;
    auto a = budget.open_account(peer, t0);
    auto b = budget.open_account(peer_of("127.0.0.2"), t0);
    EXPECT_TRUE(budget.admit_growth(*a, 10, t0));
    EXPECT_FALSE(budget.admit_growth(*a, 11, t0)) << "a quarter of 40";
    for (int i = 1; i <= 8; ++i) board.chunks[yv::Coordinates(i, 0)] = yv::Chunk();
    budget.settle_growth(*a, t0);
    EXPECT_TRUE(budget.admit_growth(*a, 2, t0 + 10s));
    EXPECT_FALSE(budget.admit_growth(*a, 3, t0 + 10s));
    // The share stays with the peer when it comes back.
    a.reset();
    a = budget.open_account(peer, t0 + 1000s);
    EXPECT_FALSE(budget.admit_growth(*a, 3, t0 + 1000s));

    yv::config["max_chunks"] = 3;
    EXPECT_TRUE(budget.admit_growth(*b, 0, t0));
    EXPECT_FALSE(budget.admit_growth(*b, 1, t0)) << "the board is past max_chunks";
}

TEST_F(AccountTest, ZeroMeansNoLimit) {
    for (const char* key : {"max_actions_per_second", "max_action_burst", "max_new_chunks_per_second",
                            "max_new_chunk_burst", "max_chunks"})
        yv::config[key] = 0;
    auto a = budget.open_account(peer, t0);
    for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(budget.admit_action(*a, t0)) << i;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(budget.admit_growth(*a, 1'000'000, t0)) << i;
        board.chunks[yv::Coordinates(i, 1)] = yv::Chunk();
        budget.settle_growth(*a, t0);
    }
}

// A quit ends the session: what the connection sent after it is not handled, and the
// players who join later are not told of it.
TEST_F(ActionBudgetTest, AQuitEndsTheSessionAndNothingSentAfterItIsHandled) {
    start(R"({"max_actions_per_second": 0.01, "max_action_burst": 20})");
    auto leaver = joined();
    leaver->send_raw(frames({yvtest::client_message(MessageWrapper::CURSOR_MOVE, 7, 7),
                             yvtest::client_message(MessageWrapper::PLAYER_QUIT),
                             yvtest::client_message(MessageWrapper::SQUARE_FLAG, 1, 1),
                             yvtest::client_message(MessageWrapper::CHUNK_REQUEST, 0, 0)}));
    EXPECT_TRUE(leaver->wait_closed(10s));

    FrameSocket joiner(server->port());
    joiner.send(yvtest::client_message(MessageWrapper::PLAYER_JOIN));
    auto welcome = joiner.receive(10s);
    ASSERT_TRUE(welcome);
    ASSERT_EQ(welcome->type(), MessageWrapper::WELCOME);
    EXPECT_EQ(welcome->welcome().nplayers(), 0);
    EXPECT_EQ(welcome->welcome().players_size(), 0);
    // The flag sent after the quit never happened.
    joiner.send(yvtest::client_message(MessageWrapper::CHUNK_REQUEST, 0, 0));
    while (auto m = joiner.receive(10s)) {
        if (m->type() != MessageWrapper::CHUNK_BYTES || m->chunkbytes().x() != 0 || m->chunkbytes().y() != 0) continue;
        EXPECT_EQ(m->chunkbytes().data()[1 * 16 + 1] & 3, 0) << "square (1, 1) is not flagged";
        break;
    }
}

}  // namespace
