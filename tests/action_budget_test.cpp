// The server's limits on what one connection may do, against a real server with small
// budgets set in its rc file.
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
    std::unique_ptr<FrameSocket> joined(size_t chunks = 1) {
        auto s = std::make_unique<FrameSocket>(server->port());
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
    auto bystander = joined();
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

    // Another connection has a budget of its own. The board has the origin chunk and all
    // that were generated.
    auto other = joined(1 + generated());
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

TEST_F(ActionBudgetTest, MaxChunksRefusesGrowthAndTheBoardStaysLoadable) {
    start(R"({"max_chunks": 40})");
    auto client = joined();
    // Flags add exactly the chunks they may add (opens may flood beyond their estimate).
    client->send_raw(frames(far_away(MessageWrapper::SQUARE_FLAG, 1, 200)));
    answers_before_sync(*client);
    // The board started with its origin chunk.
    const size_t chunks = 1 + generated();
    EXPECT_LE(chunks, 40u);
    EXPECT_GT(chunks, 40u - 4u);
    EXPECT_EQ(occurrences(server->log(), "max_chunks (40)"), 1u) << server->log();

    // Actions where the board already is still work.
    client->send(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 3, 3));
    auto update = client->receive();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkbytes().data()[3 * 16 + 3] & 3, 2);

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

    yv::Board board;
    yv::server::ActionBudget budget{board};
    const boost::asio::ip::tcp::endpoint peer{boost::asio::ip::make_address("127.0.0.1"), 4000};
    const Clock::time_point t0 = Clock::now();
};

TEST_F(AccountTest, EachAccountSpendsItsBurstThenItsRateAndIsReportedOnceAMinute) {
    yvtest::LogCapture log;
    auto a = budget.open_account();
    auto b = budget.open_account();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(budget.admit_action(a, peer, t0)) << i;
    EXPECT_FALSE(budget.admit_action(a, peer, t0));
    EXPECT_FALSE(budget.admit_action(a, peer, t0 + 100ms));
    EXPECT_TRUE(budget.admit_action(b, peer, t0)) << "another session has its own budget";
    EXPECT_TRUE(budget.admit_action(a, peer, t0 + 500ms)) << "two a second";
    EXPECT_FALSE(budget.admit_action(a, peer, t0 + 500ms));
    EXPECT_EQ(log.count("over budget: 1 actions dropped"), 1u);
    EXPECT_EQ(log.count("over budget"), 1u) << "the second drop waits for the next report";
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(budget.admit_action(a, peer, t0 + 61s)) << "full again";
    EXPECT_FALSE(budget.admit_action(a, peer, t0 + 61s));
    EXPECT_EQ(log.count("over budget: 3 actions dropped"), 1u) << "the drops since the last report";
}

TEST_F(AccountTest, GrowthIsAdmittedByItsEstimateAndChargedWhatItReallyAdded) {
    auto a = budget.open_account();
    EXPECT_TRUE(budget.admit_growth(a, peer, 10, t0));
    for (int i = 1; i <= 6; ++i) board.chunks[yv::Coordinates(i, 0)] = yv::Chunk();
    budget.settle_growth(a, t0);
    EXPECT_FALSE(budget.admit_growth(a, peer, 5, t0)) << "4 left";
    EXPECT_TRUE(budget.admit_growth(a, peer, 4, t0));
    EXPECT_TRUE(budget.admit_growth(a, peer, 0, t0)) << "an action that adds nothing always passes";
    EXPECT_TRUE(budget.admit_growth(a, peer, 5, t0 + 1s));
    // An estimate above the whole burst passes once the bucket is full again, or it never could.
    EXPECT_FALSE(budget.admit_growth(a, peer, 11, t0 + 1s));
    EXPECT_TRUE(budget.admit_growth(a, peer, 11, t0 + 7s));
}

TEST_F(AccountTest, NoActionGrowsTheBoardPastMaxChunks) {
    yv::config["max_chunks"] = 3;
    auto a = budget.open_account();
    EXPECT_TRUE(budget.admit_growth(a, peer, 2, t0));
    EXPECT_FALSE(budget.admit_growth(a, peer, 3, t0));
}

TEST_F(AccountTest, ZeroMeansNoLimit) {
    for (const char* key : {"max_actions_per_second", "max_action_burst", "max_new_chunks_per_second",
                            "max_new_chunk_burst", "max_chunks"})
        yv::config[key] = 0;
    auto a = budget.open_account();
    for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(budget.admit_action(a, peer, t0)) << i;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(budget.admit_growth(a, peer, 1'000'000, t0)) << i;
        board.chunks[yv::Coordinates(i, 1)] = yv::Chunk();
        budget.settle_growth(a, t0);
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
