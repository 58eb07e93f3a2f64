// Kills the server (SIGKILL) at random moments while bots play, with autosaves every two
// seconds so that some kills fall inside a background save or its switch: after a plain
// restart in the same folder, every flag and every score acknowledged at least a second
// before the kill is back.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>

#include "FrameSocket.h"
#include "Players.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "StreamLoader.h"
#include "ScoreTable.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;
using Clock = std::chrono::steady_clock;

struct Ack {
    int x;
    int y;
    Clock::time_point at;
};

struct ScoreAck {
    int64_t squares;
    Clock::time_point at;
};

const std::string OPENER = "opener";

int chunk_of(int v) {
    return v >= 0 ? v / 16 : -((-v + 15) / 16);
}

MessageWrapper action(MessageWrapper::Type type, int x, int y) {
    MessageWrapper m;
    m.set_type(type);
    auto* square = type == MessageWrapper::SQUARE_FLAG ? m.mutable_squareflag() : nullptr;
    if (square) {
        square->set_x(x);
        square->set_y(y);
    } else {
        m.mutable_squareopen()->set_x(x);
        m.mutable_squareopen()->set_y(y);
    }
    return m;
}

// Flags fresh squares one after another, each time waiting until the chunk comes back
// with the flag in it, until the server goes away.
void flag(int port, int bot, int round, std::vector<Ack>& acks) try {
    yvtest::FrameSocket socket(port);
    socket.send(yvtest::named_join(std::nullopt, 0, 0));
    for (int k = 0;; ++k) {
        // Spread over many chunks, so the game also generates new ones.
        const int x = bot * 5000 - 300 + (k % 100) * 3;
        const int y = round * 1000 - 500 + (k / 100) * 3;
        socket.send(action(MessageWrapper::SQUARE_FLAG, x, y));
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
} catch (const std::exception&) {
    // The server was killed.
}

// Opens squares far from the flags under a name, noting each score the server announces.
void open(int port, int round, std::vector<ScoreAck>& acks) try {
    yvtest::FrameSocket socket(port);
    socket.send(yvtest::named_join(OPENER, 0, 0));
    for (int k = 0;; ++k) {
        socket.send(action(MessageWrapper::SQUARE_OPEN, 100000 + (k % 200) * 5, round * 1000 + (k / 200) * 5));
        while (auto m = socket.receive(10ms)) {
            if (m->type() == MessageWrapper::PLAYER_UPDATE && m->player().name() == OPENER)
                acks.push_back(ScoreAck{m->player().squares_opened(), Clock::now()});
        }
        if (socket.closed_by_peer()) return;
    }
} catch (const std::exception&) {
    // The server was killed.
}

}  // namespace

TEST(KillDuringPlay, EveryFlagAndScoreAcknowledgedASecondBeforeTheKillSurvives) {
    yvtest::TempDir dir;
    yvtest::write_file(dir.file("rc.json"), R"({"autosave_interval": 2})");
    const std::vector<std::string> start{"-c", "rc.json"};
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> play_ms(1000, 3500);
    std::vector<Ack> must_survive;
    int64_t score_must_survive = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Clock::time_point killed_at;
        std::vector<Ack> acks[3];
        std::vector<ScoreAck> scores;
        {
            yvtest::ServerProcess server(dir.path(), start);
            std::vector<std::thread> bots;
            for (int bot = 0; bot < 3; ++bot) bots.emplace_back(flag, server.port(), bot, round, std::ref(acks[bot]));
            bots.emplace_back(open, server.port(), round, std::ref(scores));
            std::this_thread::sleep_for(std::chrono::milliseconds(play_ms(rng)));
            killed_at = Clock::now();
            server.process().signal(SIGKILL);
            ASSERT_TRUE(server.process().wait(10s).has_value());
            for (auto& t : bots) t.join();
        }
        for (const auto& bot_acks : acks)
            for (const Ack& ack : bot_acks)
                if (ack.at <= killed_at - 1s) must_survive.push_back(ack);
        for (const ScoreAck& ack : scores)
            if (ack.at <= killed_at - 1s) score_must_survive = std::max(score_must_survive, ack.squares);

        // A plain restart resumes the newest world; its final save shows what it had.
        {
            yvtest::ServerProcess server(dir.path(), start);
            ASSERT_EQ(server.stop(SIGTERM), std::optional<int>(0));
        }
        auto game = yv::Loader::loadGame(dir.file("save.yv"));
        ASSERT_TRUE(game.has_value());
        size_t lost = 0;
        for (const Ack& ack : must_survive) {
            auto chunk = game->board.get_chunk(yv::Coordinates(chunk_of(ack.x), chunk_of(ack.y)));
            if (!chunk || (*chunk)->chunk[ack.y & 15][ack.x & 15].state != yv::SquareState::FLAGGED) ++lost;
        }
        EXPECT_EQ(lost, 0u) << "of " << must_survive.size() << " flags acknowledged a second before a kill";
        const auto table = yv::ScoreTable::load(dir.file("save.yv.players"));
        const auto score = table.find(OPENER);
        EXPECT_GE(score ? score->squares_opened : 0, score_must_survive);
    }
    EXPECT_GT(must_survive.size(), 0u) << "the bots got nothing done";
    EXPECT_GT(score_must_survive, 0) << "the opener scored nothing";
}
