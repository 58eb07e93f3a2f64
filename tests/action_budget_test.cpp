// The server's limits on what one connection may do, against a real server with small
// budgets set in its rc file.
#include "ActionBudget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Messages.h"
#include "FrameSocket.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "StreamLoader.h"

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

    std::unique_ptr<FrameSocket> joined() {
        auto s = std::make_unique<FrameSocket>(server->port());
        s->send(yvtest::client_message(MessageWrapper::PLAYER_JOIN));
        s->receive_all();
        return s;
    }

    // Waits until the server has handled everything `s` sent before: the answer to a
    // request for the origin chunk comes after all of it.
    size_t answers_before_sync(FrameSocket& s) {
        s.send(yvtest::client_message(MessageWrapper::CHUNK_REQUEST, 0, 0));
        size_t n = 0;
        while (auto m = s.receive(10s)) {
            if (m->type() == MessageWrapper::CHUNK_BYTES && m->chunkbytes().x() == 0 && m->chunkbytes().y() == 0)
                return n;
            ++n;
        }
        ADD_FAILURE() << "no answer to the request for the origin chunk";
        return n;
    }

    size_t generated() const { return occurrences(server->log(), "[board] generating chunk at"); }

    yvtest::TempDir dir;
    std::unique_ptr<yvtest::ServerProcess> server;
};

TEST_F(ActionBudgetTest, AConnectionOverItsActionBudgetGetsOnlyItsBudgetsAnswers) {
    // 20 actions at once, then one every 100 seconds.
    start(R"({"max_actions_per_second": 0.01, "max_action_burst": 20})");
    auto flooder = joined();
    auto bystander = joined();
    flooder->receive_all();

    std::vector<MessageWrapper> requests(200, yvtest::client_message(MessageWrapper::CHUNK_REQUEST, 0, 0));
    // Every other kind of action counts too; none of these is answered.
    requests.push_back(yvtest::client_message(MessageWrapper::CURSOR_MOVE, 3, 3));
    requests.push_back(yvtest::client_message(MessageWrapper::CLEAR_AT));
    requests.push_back(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 1, 1));
    requests.push_back(yvtest::client_message(MessageWrapper::SQUARE_OPEN, 1, 1));
    flooder->send_raw(frames(requests));
    EXPECT_EQ(flooder->receive_n(20, 10s).size(), 20u);
    EXPECT_FALSE(flooder->receive(500ms));

    // The bystander saw the flooder's 20 answers, and its own request is served at once.
    EXPECT_EQ(bystander->receive_n(20, 10s).size(), 20u);
    EXPECT_EQ(answers_before_sync(*bystander), 0u);

    // The over-budget answers never come, only the answer to the bystander's request.
    EXPECT_EQ(flooder->receive_all(500ms).size(), 1u);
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

    std::this_thread::sleep_for(1500ms);
    flooder->send_raw(frames(far_away(MessageWrapper::SQUARE_OPEN, 400, 100)));
    answers_before_sync(*flooder);
    const size_t third = generated() - before;
    const double third_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_GT(third, second);
    EXPECT_LE(third, burst + rate * third_seconds + flood);

    // Another connection has a budget of its own.
    auto other = joined();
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

}  // namespace
