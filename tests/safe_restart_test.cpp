// Restarting a server safely: stale temporary files of killed saves go, a newer autosave
// is kept aside with word of how to resume from it, and a new game's autosave clock runs
// from the start.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "Messages.h"
#include "FrameSocket.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "yv/JournalFormat.h"
#include "yv/SaveLoad.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;
using Board = std::map<std::pair<int, int>, std::string>;
namespace fs = std::filesystem;

std::string filled(char byte) {
    return std::string(256, byte);
}

// Joins and collects the whole board: it ends with the marker chunk, asked for after the join.
Board join_and_read_board(yvtest::FrameSocket& client, std::pair<int, int> marker) {
    MessageWrapper join;
    join.set_type(MessageWrapper::PLAYER_JOIN);
    MessageWrapper request;
    request.set_type(MessageWrapper::CHUNK_REQUEST);
    request.mutable_chunkrequest()->set_x(marker.first);
    request.mutable_chunkrequest()->set_y(marker.second);
    client.send_raw(yvtest::frame_bytes(join) + yvtest::frame_bytes(request));
    Board board;
    for (int markers = 2; markers > 0;) {
        auto m = client.receive();
        if (!m) break;
        if (m->type() != MessageWrapper::CHUNK_BYTES) continue;
        const std::pair<int, int> at{m->chunkbytes().x(), m->chunkbytes().y()};
        board[at] = m->chunkbytes().data();
        markers -= at == marker;
    }
    return board;
}

void age(const std::string& path, std::chrono::seconds by) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

}  // namespace

TEST(SafeRestart, StaleTemporaryFilesOfEndedProcessesAreRemoved) {
    yvtest::TempDir dir;
    int ended;
    {
        yvtest::ChildProcess done({"/bin/true"});
        ASSERT_TRUE(done.wait(5s).has_value());
        ended = done.pid();
    }
    yvtest::ChildProcess sleeper({"/bin/sleep", "30"});
    yvtest::TempDir other_dir;
    yvtest::ServerProcess other_yarv(other_dir.path());

    const std::string gone[] = {"save.yv." + std::to_string(ended) + ".tmp",
                                "save.yv.autosave." + std::to_string(ended) + ".tmp",
                                "save.yv." + std::to_string(sleeper.pid()) + ".tmp"};
    const std::string kept[] = {"save.yv." + std::to_string(other_yarv.process().pid()) + ".tmp",
                                "save.yv.notapid.tmp", "other.yv." + std::to_string(ended) + ".tmp",
                                "save.yv." + std::to_string(ended) + ".tmp.txt"};
    for (const auto& name : gone) yvtest::write_file(dir.file(name), "half a save");
    for (const auto& name : kept) yvtest::write_file(dir.file(name), "something else");

    yvtest::ServerProcess server(dir.path());
    for (const auto& name : gone) {
        EXPECT_FALSE(fs::exists(dir.file(name))) << name;
        EXPECT_NE(server.log().find("[Saver] Removed the stale temporary file './" + name + "' of process"),
                  std::string::npos)
            << name;
    }
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir.file(name))) << name;
    EXPECT_EQ(server.stop(), std::optional<int>(0));
}

TEST(SafeRestart, ANewerAutosaveIsKeptAsideAndCanBeResumedWithItsJournal) {
    yvtest::TempDir dir;
    const std::pair<int, int> marker{50, 50};
    yvtest::write_file(dir.file("save.yv"), yvtest::save_file({{{0, 0}, filled('\0')}, {marker, filled('\0')}}));
    age(dir.file("save.yv"), 60s);
    const std::string newer = yvtest::save_file({{{0, 0}, filled('!')}, {{5, 5}, filled('1')}, {marker, filled('\0')}});
    yvtest::write_file(dir.file("save.yv.autosave"), newer);
    // The journal that followed the autosave when the server crashed.
    std::string journal = yv::encode_journal_header(*yv::SnapshotId::of_file(dir.file("save.yv.autosave")));
    yv::Chunk seventh;
    seventh.chunk[1][1].state = yv::SquareState::FLAGGED;
    yv::append_journal_record(journal, yv::Coordinates(7, 7), seventh);
    yvtest::write_file(dir.file("save.yv.journal"), journal);

    std::string aside;
    {
        yvtest::ServerProcess server(dir.path());
        const std::string log = server.log();
        std::smatch match;
        ASSERT_TRUE(std::regex_search(
            log, match,
            std::regex("'\\./save\\.yv\\.autosave' is newer than the loaded game 'save\\.yv'; kept as '\\./([^']+)'\\. "
                       "To resume from it, stop this server and start it with -g \\./([^ \\n\\x1b]+)")))
            << log;
        aside = match[1];
        EXPECT_EQ(match[2], aside);
        EXPECT_NE(log.find("'./save.yv.journal' follows"), std::string::npos);
        EXPECT_NE(log.find("kept as './" + aside + ".journal' and not applied"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir.file("save.yv.autosave")));

        // This server plays the older board and saves over save.yv, never over the newer one.
        yvtest::FrameSocket client(server.port());
        auto board = join_and_read_board(client, marker);
        EXPECT_EQ(board.count({5, 5}), 0u);
        client.send(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 3, 3));
        EXPECT_EQ(server.stop(), std::optional<int>(0));
    }
    EXPECT_EQ(yvtest::read_file(dir.file(aside)), newer);
    EXPECT_EQ(yvtest::read_file(dir.file(aside + ".journal")), journal);

    // Resuming as the warning says brings back the autosave and its journal.
    yvtest::ServerProcess resumed(dir.path(), {"-g", "./" + aside});
    EXPECT_EQ(resumed.log().find("newer than the loaded game"), std::string::npos);
    yvtest::FrameSocket client(resumed.port());
    auto board = join_and_read_board(client, marker);
    EXPECT_EQ(board[std::make_pair(5, 5)], filled('1'));
    ASSERT_EQ(board.count({7, 7}), 1u);
    EXPECT_EQ(board[std::make_pair(7, 7)][17], '\x02');
    EXPECT_EQ(resumed.stop(), std::optional<int>(0));
}

TEST(SafeRestart, AfterACrashWithOnlyAnAutosaveANewBoardNeverOverwritesIt) {
    yvtest::TempDir dir;
    const std::string autosave = yvtest::save_file({{{0, 0}, filled('!')}, {{9, 9}, filled('1')}});
    yvtest::write_file(dir.file("save.yv.autosave"), autosave);
    yvtest::write_file(dir.file("rc.json"), R"({"autosave_interval": 0})");
    {
        yvtest::ServerProcess server(dir.path(), {"-c", "rc.json"});
        EXPECT_NE(server.log().find("(which did not load); kept as"), std::string::npos);
        yvtest::FrameSocket client(server.port());
        MessageWrapper join;
        join.set_type(MessageWrapper::PLAYER_JOIN);
        client.send(join);
        std::this_thread::sleep_for(1100ms);
        client.send(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 3, 3));  // autosaves the new board
        EXPECT_TRUE(yvtest::wait_until([&] { return server.log().find("finished in") != std::string::npos; }));
        EXPECT_EQ(server.stop(), std::optional<int>(0));
    }
    int copies = 0;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        copies += yvtest::read_file(entry.path()) == autosave;
    EXPECT_EQ(copies, 1);
}

TEST(SafeRestart, ANewGameStartsItsAutosaveClockWhenTheServerStarts) {
    yvtest::TempDir dir;
    yvtest::write_file(dir.file("rc.json"), R"({"autosave_interval": 1})");
    yvtest::ServerProcess server(dir.path(), {"-c", "rc.json"});
    yvtest::FrameSocket client(server.port());
    MessageWrapper join;
    join.set_type(MessageWrapper::PLAYER_JOIN);
    client.send(join);
    // Well within the interval of a clock started with the server.
    client.send(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 3, 3));
    client.receive_all(300ms);
    EXPECT_FALSE(fs::exists(dir.file("save.yv.autosave")));
    EXPECT_EQ(server.log().find("Background save"), std::string::npos);
    // Past it, the next action autosaves.
    std::this_thread::sleep_for(2100ms);
    client.send(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 4, 4));
    EXPECT_TRUE(yvtest::wait_until([&] { return fs::exists(dir.file("save.yv.autosave")); }));
    EXPECT_EQ(server.stop(), std::optional<int>(0));
}
