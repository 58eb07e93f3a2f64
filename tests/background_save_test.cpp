// Autosaves in a forked child: the file holds the board as it was at the fork, play goes
// on meanwhile, and the journal then follows the new snapshot.
#include "BackgroundSave.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include <sys/socket.h>
#include <sys/wait.h>

#include <boost/asio/ip/tcp.hpp>

#include "Config.h"
#include "TestSupport.h"
#include "StreamLoader.h"

namespace {

using namespace std::chrono_literals;
using yv::Coordinates;
using yv::Game;

// A folder of the test's own that the save path points into; it outlives the game, which
// saves into it when destroyed.
struct SaveDir {
    SaveDir() {
        yv::config["save_path"] = dir.file("save.yv");
        yv::config["show_overflagged"] = true;
    }
    yvtest::TempDir dir;
};

// The live game as the server runs it, on a clock of the test's own.
struct LiveGame {
    SaveDir saves;
    Game::TimePoint now = Game::TimePoint(std::chrono::hours(24 * 365 * 50));
    boost::asio::io_context ctx;
    yv::Journal journal{file("save.yv.journal"), ctx};
    Game game;
    yv::BackgroundSaver saver{ctx, game, journal};

    explicit LiveGame(yv::Board board) : game(std::move(board)) {
        game.set_clock([this] { return now; });
        game.defer_autosaves();
        std::string all;
        for (const auto& [c, chunk] : game.board.get_chunks()) yv::append_journal_record(all, c, chunk);
        journal.restart(yv::SnapshotId{}, all);
        game.save_on_destruct();
    }
    std::string file(const std::string& name) const { return saves.dir.file(name); }

    // What the server does for a flag: the game acts, the journal records, and an
    // autosave that fell due starts.
    void flag(int x, int y) {
        game.flag_square_handler(x, y);
        journal.record(game.board, game.updated_chunks, game.generated_chunks);
        game.updated_chunks.clear();
        game.generated_chunks.clear();
        saver.start_due_autosave();
    }
    // Until the child has ended and the journal has put its file in place (or not).
    void wait_for_save(const yvtest::LogCapture& log) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while ((saver.running() || !(log.contains("finished in") || log.contains("failed"))) &&
               std::chrono::steady_clock::now() < deadline)
            ctx.run_for(20ms);
    }
};

yv::Board board_of(int chunks) {
    yv::Board board(yv::ChunkGenerator(0.15, 0.03));
    for (int i = 0; i < chunks; ++i) board.chunks[Coordinates(i % 300, i / 300)] = yv::Chunk();
    return board;
}

bool same_chunks(const yv::ChunkList& a, const yv::ChunkList& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [c, chunk] : a) {
        auto it = b.find(c);
        if (it == b.end() || std::memcmp(chunk.serialize().get(), it->second.serialize().get(), 256) != 0)
            return false;
    }
    return true;
}

}  // namespace

TEST(BackgroundSave, TheSnapshotIsTheBoardAtTheForkAndPlayGoesOn) {
    yvtest::LogCapture log;
    LiveGame live(board_of(2000));
    live.flag(1, 1);
    live.now += 302s;
    live.flag(2, 2);  // the autosave is due: the child takes the board from here
    ASSERT_TRUE(live.saver.running());
    const yv::ChunkList at_fork = live.game.board.get_chunks();
    live.flag(3, 3);
    live.flag(-100, -100);  // a chunk that did not exist at the fork
    EXPECT_EQ(live.game.board.get(3, 3).state, yv::SquareState::FLAGGED);

    live.wait_for_save(log);
    ASSERT_FALSE(live.saver.running());
    const std::string autosave = live.file("save.yv.autosave");
    EXPECT_TRUE(log.contains("[Saver] Background save to '" + autosave + "' started (process"));
    EXPECT_TRUE(log.contains("[Saver] Background save to '" + autosave + "' finished in"));
    auto saved = yv::Loader::loadGame(autosave);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(same_chunks(saved->board.get_chunks(), at_fork));

    // The journal now follows the autosave and holds what happened since the fork.
    live.journal.sync_now();
    EXPECT_FALSE(std::filesystem::exists(live.journal.other_path()));
    std::set<Coordinates> recorded;
    const auto journal = yv::scan_journal(live.file("save.yv.journal"),
                                          [&](const yv::JournalRecord& record) { recorded.insert(record.at); });
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->snapshot, yv::content_id_of_file(autosave));
    EXPECT_EQ(recorded, (std::set<Coordinates>{Coordinates(0, 0), Coordinates(-7, -7)}));
}

TEST(BackgroundSave, StoppingKillsARunningSaveAndRemovesItsTemporaryFile) {
    yvtest::LogCapture log;
    LiveGame live(board_of(60000));
    live.now += 302s;
    live.flag(2, 2);
    ASSERT_TRUE(live.saver.running());
    live.saver.stop();
    EXPECT_FALSE(live.saver.running());
    for (const auto& entry : std::filesystem::directory_iterator(live.saves.dir.path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    if (log.contains("[Saver] Stopped the background save")) {
        EXPECT_FALSE(std::filesystem::exists(live.file("save.yv.autosave")));
    }
    // The journal still holds every change since its snapshot.
    const auto journal = yv::read_journal_header(live.file("save.yv.journal"));
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->snapshot, yv::SnapshotId{});
}

TEST(BackgroundSave, TheChildHoldsNoneOfTheParentsConnections) {
    yvtest::LogCapture log;
    LiveGame live(board_of(60000));
    // A client the server is about to drop.
    boost::asio::ip::tcp::acceptor acceptor(live.ctx, {boost::asio::ip::make_address("127.0.0.1"), 0});
    boost::asio::ip::tcp::socket client(live.ctx);
    client.connect(acceptor.local_endpoint());
    boost::asio::ip::tcp::socket served = acceptor.accept();
    live.now += 302s;
    live.flag(2, 2);
    ASSERT_TRUE(live.saver.running());
    served.close();
    // The end of the connection reaches the client while the save still runs.
    timeval wait{5, 0};
    ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    char byte;
    EXPECT_EQ(::recv(client.native_handle(), &byte, 1, 0), 0);
    EXPECT_TRUE(live.saver.running()) << "the save ended first: nothing shown";
    live.wait_for_save(log);
}
