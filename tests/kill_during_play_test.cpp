// Kills the server (SIGKILL) at random moments while bots play: every action that was
// acknowledged at least a second before the kill is on the board after a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "FrameSocket.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "yv/SaveLoad.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;
using Clock = std::chrono::steady_clock;

struct Ack {
    int x;
    int y;
    Clock::time_point at;
};

int chunk_of(int v) {
    return v >= 0 ? v / 16 : -((-v + 15) / 16);
}

// Flags fresh squares one after another, each time waiting until the chunk comes back
// with the flag in it, until the server goes away.
void play(int port, int bot, int round, std::vector<Ack>& acks) {
    yvtest::FrameSocket socket(port);
    MessageWrapper join;
    join.set_type(MessageWrapper::PLAYER_JOIN);
    socket.send(join);
    for (int k = 0;; ++k) {
        // Spread over many chunks, so the game also generates new ones.
        const int x = bot * 5000 - 300 + (k % 100) * 3;
        const int y = round * 1000 - 500 + (k / 100) * 3;
        MessageWrapper flag;
        flag.set_type(MessageWrapper::SQUARE_FLAG);
        flag.mutable_squareflag()->set_x(x);
        flag.mutable_squareflag()->set_y(y);
        socket.send(flag);
        for (;;) {
            auto m = socket.receive(3s);
            if (!m) return;
            if (m->type() != MessageWrapper::CHUNK_BYTES || m->chunkbytes().x() != chunk_of(x) ||
                m->chunkbytes().y() != chunk_of(y))
                continue;
            const auto square = static_cast<uint8_t>(m->chunkbytes().data()[(y & 15) * 16 + (x & 15)]);
            if ((square & 3) != 2) continue;
            acks.push_back(Ack{x, y, Clock::now()});
            break;
        }
    }
}

}  // namespace

TEST(KillDuringPlay, EveryActionAcknowledgedASecondBeforeTheKillSurvives) {
    yvtest::TempDir dir;
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> play_ms(1500, 4000);
    std::vector<Ack> must_survive;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Clock::time_point killed_at;
        std::vector<Ack> acks[2];
        {
            yvtest::ServerProcess server(dir.path());
            std::thread bots[2];
            for (int bot = 0; bot < 2; ++bot)
                bots[bot] = std::thread(play, server.port(), bot, round, std::ref(acks[bot]));
            std::this_thread::sleep_for(std::chrono::milliseconds(play_ms(rng)));
            killed_at = Clock::now();
            server.process().signal(SIGKILL);
            ASSERT_TRUE(server.process().wait(10s).has_value());
            for (auto& t : bots) t.join();
        }
        size_t old_enough = 0;
        for (const auto& bot_acks : acks)
            for (const Ack& ack : bot_acks)
                if (ack.at <= killed_at - 1s) must_survive.push_back(ack), ++old_enough;
        ASSERT_GT(old_enough, 0u) << "the bots got nothing done";

        // A restart replays the journal; its final save shows the board it had.
        {
            yvtest::ServerProcess server(dir.path());
            EXPECT_NE(server.log().find("[Journal] Replayed"), std::string::npos);
            ASSERT_EQ(server.stop(SIGTERM), std::optional<int>(0));
        }
        auto game = yv::Loader::loadGame(dir.file("save.yv"));
        ASSERT_TRUE(game.has_value());
        size_t lost = 0;
        for (const Ack& ack : must_survive) {
            auto chunk = game->board.get_chunk(yv::Coordinates(chunk_of(ack.x), chunk_of(ack.y)));
            if (!chunk || (*chunk)->chunk[ack.y & 15][ack.x & 15].state != yv::SquareState::FLAGGED) ++lost;
        }
        EXPECT_EQ(lost, 0u) << "of " << must_survive.size() << " actions acknowledged a second before a kill";
    }
}
