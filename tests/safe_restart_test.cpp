// Restarting a server safely: stale temporary files of killed saves go, a newer autosave
// is kept aside with word of how to resume from it, and a new game's autosave clock runs
// from the start.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "Barrier.h"
#include "FrameSocket.h"
#include "Messages.h"
#include "Players.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "JournalFormat.h"

namespace {

using namespace std::chrono_literals;
using yv::message::MessageWrapper;
using Board = std::map<std::pair<int, int>, std::string>;
namespace fs = std::filesystem;

// 256 bytes: a whole chunk of 16 by 16 squares, one byte each, all set to the same value.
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
    // The join and the request go out in one write, so the request is handled after the board sent
    // for the join.
    client.send_raw(yvtest::frame_bytes(join) + yvtest::frame_bytes(request));
    Board board;
    // The marker chunk arrives twice. It comes first with the board sent on joining, since every
    // save here holds it, and again as the answer to the request. Its second arrival means the
    // whole board has come, and a failed receive also ends the loop.
    for (int markers = 2; markers > 0;) {
        auto m = client.receive();
        if (!m) break;
        if (m->type() != MessageWrapper::CHUNK_BYTES) continue;
        const std::pair<int, int> at{m->chunkbytes().x(), m->chunkbytes().y()};
        board[at] = m->chunkbytes().data();
        // Subtracts one only when this chunk is the marker.
        markers -= at == marker;
    }
    return board;
}

void age(const std::string& path, std::chrono::seconds by) {
    // Moves the modification time into the past; the cases below rely on these times to make one
    // file look newer than another.
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

}  // namespace

TEST(SafeRestart, StaleTemporaryFilesOfEndedProcessesAreRemoved) {
    yvtest::TempDir dir;
    int ended;
    {
        // /bin/true ends at once, and its PID then names a process that no longer runs.
        yvtest::ChildProcess done({"/bin/true"});
        ASSERT_TRUE(done.wait(5s).has_value());
        ended = done.pid();
    }
    // A live process that is not a server; its temporary file is still removed.
    yvtest::ChildProcess sleeper({"/bin/sleep", "30"});
    yvtest::TempDir other_dir;
    // A running server in another directory, whose PID keeps its temporary file here from being
    // removed.
    yvtest::ServerProcess other_yarv(other_dir.path());

    const std::string gone[] = {"save.yv." + std::to_string(ended) + ".tmp",
                                "save.yv.autosave." + std::to_string(ended) + ".tmp",
                                "save.yv." + std::to_string(sleeper.pid()) + ".tmp"};
    // Kept: the file of a running server's PID, a name with no PID in it, another base name, and
    // an extra suffix.
    const std::string kept[] = {"save.yv." + std::to_string(other_yarv.process().pid()) + ".tmp",
                                "save.yv.notapid.tmp", "other.yv." + std::to_string(ended) + ".tmp",
                                "save.yv." + std::to_string(ended) + ".tmp.txt"};
    for (const auto& name : gone) yvtest::write_file(dir.file(name), "half a save");
    for (const auto& name : kept) yvtest::write_file(dir.file(name), "something else");

    // The server clears the stale files while starting, before its log is read.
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

// The files a crashed server left: an older save, a newer autosave, and the journal that
// followed the autosave, with the chunk (7, 7) flagged since.
struct CrashedWorld {
    // The marker chunk, all zero bytes, is in every save so that join_and_read_board can tell when
    // a board is complete.
    static constexpr std::pair<int, int> MARKER{50, 50};
    std::string save = yvtest::save_file({{{5, 5}, filled('0')}, {MARKER, filled('\0')}});
    std::string autosave = yvtest::save_file({{{5, 5}, filled('1')}, {MARKER, filled('\0')}});
    std::string journal;

    explicit CrashedWorld(const yvtest::TempDir& dir) {
        yvtest::write_file(dir.file("save.yv"), save);
        // The save is older than the autosave (60 s against 30 s), as after a crash that came
        // after an autosave.
        age(dir.file("save.yv"), 60s);
        yvtest::write_file(dir.file("save.yv.autosave"), autosave);
        age(dir.file("save.yv.autosave"), 30s);
        // The journal header carries the autosave's content ID, which ties the journal to that
        // file.
        journal = yv::encode_journal_header(*yv::content_id_of_file(dir.file("save.yv.autosave")));
        yv::Chunk seventh;
        // Square (1, 1) is byte 17 of the chunk, 1 × 16 + 1.
        seventh.chunk[1][1].state = yv::SquareState::FLAGGED;
        yv::append_journal_record(journal, yv::Coordinates(7, 7), seventh);
        yvtest::write_file(dir.file("save.yv.journal"), journal);
    }
};

// What a start serves: the byte of chunk (5, 5), and whether (7, 7) came back flagged.
std::pair<char, bool> served(yvtest::ServerProcess& server) {
    yvtest::FrameSocket client(server.port());
    auto board = join_and_read_board(client, CrashedWorld::MARKER);
    // Value 2 in that byte is flagged, the same value the flag test reads through the low two
    // bits.
    const bool seventh = board.count({7, 7}) == 1 && board[{7, 7}][17] == '\x02';
    // '-' means chunk (5, 5) was not served, which is the case for a new board.
    return {board.count({5, 5}) ? board[{5, 5}][0] : '-', seventh};
}

TEST(SafeRestart, EachWayOfStartingServesTheWorldItNames) {
    struct Case {
        const char* name;
        std::function<void(const yvtest::TempDir&)> prepare;
        std::vector<std::string> arguments;
        char board;          // the byte of chunk (5, 5) served
        bool journal;        // whether the journal's change came back
        std::string logged;  // a line the start writes
        bool kept_aside;     // whether a newer world was kept aside
    };
    const Case cases[] = {
        {"a plain start", {}, {}, '1', true,
         "[yv] Resumed the world from './save.yv.autosave' and the journal './save.yv.journal': 1 records applied",
         false},
        {"-g naming the autosave", {}, {"-g", "save.yv.autosave"}, '1', true, "1 records applied", false},
        {"a touched save that the journal follows",
         [](const yvtest::TempDir& d) {
             // The journal is given a header with the save's content ID, and the save is touched,
             // so the journal now follows the save.
             fs::remove(d.file("save.yv.autosave"));
             std::string journal = yvtest::read_file(d.file("save.yv.journal"));
             journal.replace(0, yv::JOURNAL_HEADER_SIZE,
                             yv::encode_journal_header(*yv::content_id_of_file(d.file("save.yv"))));
             yvtest::write_file(d.file("save.yv.journal"), journal);
             fs::last_write_time(d.file("save.yv"), fs::file_time_type::clock::now());
         },
         {}, '0', true, "[yv] Resumed the world from './save.yv' and the journal './save.yv.journal': 1 records applied",
         false},
        {"a backup restored with cp (new times on every file)",
         [](const yvtest::TempDir& d) {
             // cp gives every file the same fresh time, so modification times no longer rank the
             // save below the autosave.
             for (const char* name : {"save.yv.journal", "save.yv.autosave", "save.yv"})
                 fs::last_write_time(d.file(name), fs::file_time_type::clock::now());
         },
         // The save now looks newer than the autosave: nothing may overwrite it.
         {}, '1', true, "1 records applied", true},
        {"-g naming another file",
         [](const yvtest::TempDir& d) {
             // A third world, whose chunk (5, 5) is byte '2', reachable only through -g.
             yvtest::write_file(d.file("other.yv"),
                                yvtest::save_file({{{5, 5}, filled('2')}, {CrashedWorld::MARKER, filled('\0')}}));
             age(d.file("other.yv"), 90s);
         },
         {"-g", "other.yv"}, '2', false, "[yv] Resumed the world from 'other.yv', with no journal", true},
        {"only an autosave",
         [](const yvtest::TempDir& d) {
             fs::remove(d.file("save.yv"));
             fs::remove(d.file("save.yv.journal"));
         },
         {}, '1', false, "[yv] Resumed the world from './save.yv.autosave', with no journal", false},
        {"-g naming a missing file", {}, {"-g", "missing.yv"}, '-', false, "Resumed the world from a new board", true},
        {"a damaged autosave",
         [](const yvtest::TempDir& d) {
             // Truncated content that cannot be parsed. With the journal gone, the server falls
             // back to the save, byte '0', and logs where it kept the damaged file.
             yvtest::write_file(d.file("save.yv.autosave"), "{\"chunks\": {\"1:1\": 5");
             fs::remove(d.file("save.yv.journal"));
         },
         {}, '0', false, "'./save.yv.autosave' is damaged and cannot be loaded (see above); kept as", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yvtest::TempDir dir;
        CrashedWorld world(dir);
        if (c.prepare) c.prepare(dir);
        yvtest::ServerProcess server(dir.path(), c.arguments);
        const std::string log = server.log();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(served(server), std::make_pair(c.board, c.journal));
        // Group 1 is the name the file was kept as, and group 2 the name the advice says to pass
        // to -g; every warning must name the same file in both.
        const std::regex warning(
            "holds a newer world than [^;]+; kept as '\\./([^']+)'\\. To resume from it, stop this "
            "server and start it with -g \\./([^ \\n\\x1b]+)");
        std::vector<std::string> kept;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), warning); it != std::sregex_iterator(); ++it) {
            EXPECT_EQ((*it)[1], (*it)[2]);
            kept.push_back((*it)[1]);
        }
        EXPECT_EQ(!kept.empty(), c.kept_aside) << log;
        EXPECT_EQ(server.stop(), std::optional<int>(0));
        // Resuming as the warning says brings back that world, with its journal.
        for (const std::string& aside : kept) {
            // A kept name starting with save.yv.autosave. is the autosave, expected with byte '1'
            // and the journal's flag. Any other kept file is expected to be the save, byte '0',
            // without it.
            const bool autosave = aside.rfind("save.yv.autosave.", 0) == 0;
            // Resumes exactly as the warning advises.
            yvtest::ServerProcess resumed(dir.path(), {"-g", "./" + aside});
            EXPECT_EQ(served(resumed), std::make_pair(autosave ? '1' : '0', autosave)) << aside;
            EXPECT_EQ(resumed.stop(), std::optional<int>(0));
        }
    }
}

TEST(SafeRestart, ANewGameStartsItsAutosaveClockWhenTheServerStarts) {
    yvtest::TempDir dir;
    // An autosave interval of 1, in a configuration passed with -c.
    yvtest::write_file(dir.file("rc.json"), R"({"autosave_interval": 1})");
    yvtest::ServerProcess server(dir.path(), {"-c", "rc.json"});
    yvtest::FrameSocket client(server.port());
    // A new board: the origin chunk alone.
    ASSERT_EQ(yvtest::join_as(client, std::nullopt).chunks, 1u);
    // Well within the interval of a clock started with the server.
    client.send(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 3, 3));
    auto flagged = client.receive();
    ASSERT_TRUE(flagged);
    // Byte 3 × 16 + 3 = 51 is square (3, 3), and its low two bits hold 2, flagged.
    EXPECT_EQ(flagged->chunkbytes().data()[3 * 16 + 3] & 3, 2);
    // The server's log of the flag's turn is written before it handles the next request.
    EXPECT_TRUE(yvtest::nothing_before_barrier(client));
    // This soon after the start, no autosave file exists and no background save has been logged.
    EXPECT_FALSE(fs::exists(dir.file("save.yv.autosave")));
    EXPECT_EQ(server.log().find("Background save"), std::string::npos);
    // Past it, the next action autosaves.
    EXPECT_TRUE(yvtest::wait_until(
        [&] {
            client.send(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 4, 4));
            return fs::exists(dir.file("save.yv.autosave"));
        },
        10s, 100ms));
    EXPECT_EQ(server.stop(), std::optional<int>(0));
}

TEST(SafeRestart, NoFileBesideTheSaveIsFollowedThroughALink) {
    for (const std::string name : {"save.yv.journal", "save.yv.journal.new"}) {
        SCOPED_TRACE(name);
        yvtest::TempDir dir;
        yvtest::write_file(dir.file("victim"), "not yours");
        // The name beside the save is a symbolic link to another file in the directory.
        fs::create_symlink(dir.file("victim"), dir.file(name));
        yvtest::write_file(dir.file("rc.json"), R"({"autosave_interval": 0})");
        {
            yvtest::ServerProcess server(dir.path(), {"-c", "rc.json"});
            // The server reports the link and keeps it aside instead of following it.
            EXPECT_NE(server.log().find("'./" + name + "' is a symbolic link, never followed; kept as"),
                      std::string::npos)
                << server.log();
            yvtest::FrameSocket client(server.port());
            yvtest::join_as(client, "ann");
            // An action once the first second is over autosaves, and so makes a next journal.
            EXPECT_TRUE(yvtest::wait_until(
                [&] {
                    client.send(yvtest::client_message(MessageWrapper::SQUARE_FLAG, 3, 3));
                    // finished in appears in the log once a save has completed, after which the
                    // save has opened its next journal.
                    return server.log().find("finished in") != std::string::npos;
                },
                10s, 100ms));
            EXPECT_EQ(server.stop(), std::optional<int>(0));
        }
        // The link's target still holds its own bytes after the save.
        EXPECT_EQ(yvtest::read_file(dir.file("victim")), "not yours");
    }
}
