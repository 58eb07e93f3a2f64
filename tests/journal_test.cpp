// The journal beside the save: records of changed chunks, their replay at start, and what
// happens to torn, corrupt and foreign journals.
#include "yv/Journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <cstring>
#include <functional>

#include "TestSupport.h"
#include "yv/JournalReplay.h"
#include "yv/WriteQueue.h"

#include <boost/asio/io_context.hpp>
#include <boost/crc.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace {

using yv::Chunk;
using yv::Coordinates;
using yv::SnapshotId;

const SnapshotId SNAPSHOT{1234, 5678};

yv::Board empty_board() {
    return yv::Board(yv::ChunkGenerator(0.15, 0.03));
}

Chunk chunk_with(uint8_t byte) {
    Chunk chunk;
    for (auto& row : chunk.chunk)
        for (auto& square : row) square = yv::Square::from_byte(byte);
    return chunk;
}

bool same(const Chunk& a, const Chunk& b) {
    return std::memcmp(a.serialize().get(), b.serialize().get(), yv::CHUNK_BYTES_SIZE) == 0;
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A journal for SNAPSHOT with the given records, each chunk filled with one byte.
std::string write_journal(const yvtest::TempDir& dir, const std::vector<std::pair<Coordinates, uint8_t>>& records) {
    const std::string path = dir.file("save.yv.journal");
    std::string bytes = yv::encode_journal_header(SNAPSHOT);
    for (const auto& [at, byte] : records) yv::append_journal_record(bytes, at, chunk_with(byte));
    yvtest::write_file(path, bytes);
    return path;
}

std::string write_three_records(const yvtest::TempDir& dir) {
    return write_journal(dir, {{Coordinates(0, 0), 0x01}, {Coordinates(1, 0), 0x02}, {Coordinates(2, 0), 0x0A}});
}

TEST(Journal, RecordsChangedAndGeneratedChunksAfterAHeaderNamingTheSnapshot) {
    yvtest::TempDir dir;
    const std::string path = dir.file("save.yv.journal");
    yv::Board board = empty_board();
    board.log_generated = true;
    {
        yv::Journal journal(path);
        journal.restart(SNAPSHOT, board, {});
        board.chunks[Coordinates(3, 4)] = chunk_with(0x02);
        board.get(100, 100);  // generates chunk (6, 6) on the way
        journal.record(board, yv::ChunkSet{Coordinates(3, 4)});
        // Already with the kernel, before any sync.
        EXPECT_EQ(std::filesystem::file_size(path), yv::JOURNAL_HEADER_SIZE + 2 * yv::JOURNAL_RECORD_SIZE);
    }
    EXPECT_TRUE(board.generated.empty());
    const auto contents = yv::read_journal(path);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->snapshot, SNAPSHOT);
    ASSERT_EQ(contents->records.size(), 2u);
    EXPECT_EQ(contents->records[0].at, Coordinates(3, 4));
    EXPECT_TRUE(same(contents->records[0].chunk, chunk_with(0x02)));
    EXPECT_EQ(contents->records[1].at, Coordinates(6, 6));
    EXPECT_TRUE(same(contents->records[1].chunk, board.chunks.at(Coordinates(6, 6))));
    EXPECT_EQ(contents->good_bytes, contents->total_bytes);
}

TEST(Journal, OnALoopTheRecordsOfATurnLeaveTogetherAtItsEndOrWhenASocketIsWritten) {
    yvtest::TempDir dir;
    const std::string path = dir.file("save.yv.journal");
    yv::Board board = empty_board();
    boost::asio::io_context loop;
    yv::Journal journal(path);
    journal.restart(SNAPSHOT, board, {});
    journal.write_per_turn(loop);
    const auto records_on_file = [&path] {
        return (std::filesystem::file_size(path) - yv::JOURNAL_HEADER_SIZE) / yv::JOURNAL_RECORD_SIZE;
    };

    board.chunks[Coordinates(1, 1)] = chunk_with(0x01);
    journal.record(board, yv::ChunkSet{Coordinates(1, 1)});
    board.chunks[Coordinates(2, 2)] = chunk_with(0x02);
    journal.record(board, yv::ChunkSet{Coordinates(2, 2)});
    EXPECT_EQ(records_on_file(), 0u);
    loop.poll();
    EXPECT_EQ(records_on_file(), 2u);
    loop.restart();

    // A socket about to be written takes the records with it, before the turn ends.
    {
        yv::BeforeSocketWrites hook([&journal] { journal.write_pending(); });
        boost::asio::ip::tcp::acceptor acceptor(loop, {boost::asio::ip::make_address("127.0.0.1"), 0});
        boost::asio::ip::tcp::socket ours(loop);
        boost::asio::ip::tcp::socket theirs(loop);
        ours.connect(acceptor.local_endpoint());
        acceptor.accept(theirs);
        yv::WriteQueue queue(ours);
        size_t records_when_sent = 0;
        queue.on_write([&](const boost::system::error_code&) { records_when_sent = records_on_file(); });
        board.chunks[Coordinates(3, 3)] = chunk_with(0x03);
        queue.push(std::make_shared<const std::string>("frame"));
        journal.record(board, yv::ChunkSet{Coordinates(3, 3)});
        loop.run_one();  // the queue's flush was posted first
        loop.run_for(std::chrono::milliseconds(100));
        EXPECT_EQ(records_when_sent, 3u);
    }
    const auto contents = yv::read_journal(path);
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->records.size(), 3u);
    EXPECT_EQ(contents->records[2].at, Coordinates(3, 3));
}

TEST(Journal, ReplayAppliesRecordsInOrderAndRestartsTheJournalWithThem) {
    yvtest::TempDir dir;
    // A later record of the same chunk wins.
    const std::string path = write_journal(dir, {{Coordinates(0, 0), 0x01}, {Coordinates(1, 0), 0x02},
                                                 {Coordinates(0, 0), 0x05}});
    yvtest::LogCapture log;
    yv::Game game(empty_board());
    yv::Journal journal(path);
    yv::replay_journals(game, dir.file("save.yv"), SNAPSHOT, {}, journal);
    ASSERT_EQ(game.board.chunks.size(), 2u);
    EXPECT_TRUE(same(game.board.chunks.at(Coordinates(0, 0)), chunk_with(0x05)));
    EXPECT_TRUE(same(game.board.chunks.at(Coordinates(1, 0)), chunk_with(0x02)));
    EXPECT_TRUE(log.contains("[Journal] Replayed 3 chunk records from '" + path + "'"));
    EXPECT_EQ(log.count("warning"), 0u);

    // The new journal holds each replayed chunk once, durable, for the same snapshot.
    const auto contents = yv::read_journal(path);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->snapshot, SNAPSHOT);
    EXPECT_EQ(contents->records.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(journal.next_path()));
}

struct Damage {
    const char* name;
    std::function<void(std::string&)> apply;
    size_t records_kept;
    size_t bytes_dropped;  // 0: the journal is foreign
};

// The checksums are the common CRC-32 (as in zip and PNG), so journals written by
// earlier builds still read.
TEST(Journal, HeaderAndRecordsCarryTheCommonCrc32) {
    std::string bytes = yv::encode_journal_header(SNAPSHOT);
    yv::append_journal_record(bytes, Coordinates(-3, 7), chunk_with(0x0A));
    ASSERT_EQ(bytes.size(), yv::JOURNAL_HEADER_SIZE + yv::JOURNAL_RECORD_SIZE);
    auto crc_at = [&](size_t from, size_t n) {
        boost::crc_32_type crc;
        crc.process_bytes(bytes.data() + from, n);
        uint32_t stored;
        std::memcpy(&stored, bytes.data() + from + n, 4);
        return std::pair(crc.checksum(), stored);
    };
    const auto [header_crc, header_stored] = crc_at(0, yv::JOURNAL_HEADER_SIZE - 4);
    EXPECT_EQ(header_crc, header_stored);
    const auto [record_crc, record_stored] = crc_at(yv::JOURNAL_HEADER_SIZE, yv::JOURNAL_RECORD_SIZE - 4);
    EXPECT_EQ(record_crc, record_stored);
}

TEST(Journal, ATornOrCorruptTailIsCutAndAForeignJournalKeptAside) {
    const size_t h = yv::JOURNAL_HEADER_SIZE;
    const size_t r = yv::JOURNAL_RECORD_SIZE;
    const Damage cases[] = {
        {"torn last record", [](std::string& b) { b.resize(b.size() - 100); }, 2, r - 100},
        {"a few bytes of a next record", [](std::string& b) { b += "abc"; }, 3, 3},
        {"flipped byte in the second record", [&](std::string& b) { b[h + r + 50] ^= 0x10; }, 1, 2 * r},
        {"flipped checksum of the first record", [&](std::string& b) { b[h + r - 1] ^= 0x01; }, 0, 3 * r},
        {"header of another snapshot",
         [&](std::string& b) { b.replace(0, h, yv::encode_journal_header(SnapshotId{1234, 5679})); }, 0, 0},
        {"flipped byte in the header", [](std::string& b) { b[10] ^= 0x04; }, 0, 0},
        {"not a journal at all", [](std::string& b) { b = "{\"version\":1}"; }, 0, 0},
    };
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.name);
        yvtest::TempDir dir;
        const std::string path = write_three_records(dir);
        std::string bytes = yvtest::read_file(path);
        damage.apply(bytes);
        yvtest::write_file(path, bytes);

        yvtest::LogCapture log;
        yv::Game game(empty_board());
        yv::Journal journal(path);
        yv::replay_journals(game, dir.file("save.yv"), SNAPSHOT, {}, journal);
        EXPECT_EQ(game.board.chunks.size(), damage.records_kept);

        const auto names = files_in(dir.path());
        if (damage.bytes_dropped > 0) {
            EXPECT_EQ(log.count("ends in a torn or corrupt record"), 1u);
            EXPECT_TRUE(log.contains("dropped " + std::to_string(damage.bytes_dropped) +
                                     " bytes after the last good record"));
            EXPECT_EQ(names, std::vector<std::string>{"save.yv.journal"});
        } else {
            // Never applied, never deleted: renamed beside the new journal.
            EXPECT_EQ(log.count("not the loaded game; kept as"), 1u);
            ASSERT_EQ(names.size(), 2u);
            EXPECT_EQ(names[0], "save.yv.journal");
            EXPECT_EQ(names[1].rfind("save.yv.journal.", 0), 0u);
            EXPECT_EQ(yvtest::read_file(dir.file(names[1])), bytes);
        }
        const auto fresh = yv::read_journal(path);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->snapshot, SNAPSHOT);
        EXPECT_EQ(fresh->records.size(), damage.records_kept);
    }
}

TEST(Journal, DuringABackgroundSaveRecordsAlsoGoToTheNextJournalWhichTakesOverOnceTheSaveIsDone) {
    const SnapshotId saved{999, 1};
    for (const bool finished : {true, false}) {
        SCOPED_TRACE(finished ? "save finished" : "save abandoned");
        yvtest::TempDir dir;
        const std::string path = dir.file("save.yv.journal");
        yv::Board board = empty_board();
        yv::Journal journal(path);
        journal.restart(SNAPSHOT, board, {});
        const auto change = [&](int x, uint8_t byte) {
            board.chunks[Coordinates(x, 0)] = chunk_with(byte);
            journal.record(board, yv::ChunkSet{Coordinates(x, 0)});
        };
        change(1, 0x01);
        journal.begin_snapshot();
        change(2, 0x02);
        const auto next = yv::read_journal(journal.next_path());
        ASSERT_TRUE(next);
        EXPECT_EQ(next->snapshot, yv::UNFINISHED_SNAPSHOT);
        EXPECT_EQ(next->records.size(), 1u);

        if (finished)
            journal.finish_snapshot(saved);
        else
            journal.abandon_snapshot();
        change(3, 0x03);
        journal.sync_now();
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"save.yv.journal"});
        const auto live = yv::read_journal(path);
        ASSERT_TRUE(live);
        EXPECT_EQ(live->snapshot, finished ? saved : SNAPSHOT);
        std::vector<int> xs;
        for (const auto& record : live->records) xs.push_back(record.at.x());
        EXPECT_EQ(xs, finished ? std::vector<int>({2, 3}) : std::vector<int>({1, 2, 3}));
    }
}

TEST(Journal, ANextJournalOfASaveThatNeverFinishedIsRemovedAtStart) {
    yvtest::TempDir dir;
    const std::string path = write_three_records(dir);
    std::string unfinished = yv::encode_journal_header(yv::UNFINISHED_SNAPSHOT);
    yv::append_journal_record(unfinished, Coordinates(2, 0), chunk_with(0x0A));
    yvtest::write_file(path + ".new", unfinished);

    yvtest::LogCapture log;
    yv::Game game(empty_board());
    yv::Journal journal(path);
    yv::replay_journals(game, dir.file("save.yv"), SNAPSHOT, {}, journal);
    EXPECT_EQ(game.board.chunks.size(), 3u);
    EXPECT_TRUE(log.contains("begun for a background save that never finished"));
    EXPECT_FALSE(log.contains("kept as"));
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"save.yv.journal"});
}

TEST(Journal, ANewBoardIsJournalledWholeAndReplayedOntoTheNextNewBoard) {
    yvtest::TempDir dir;
    const std::string path = dir.file("save.yv.journal");
    Chunk first;
    {
        yv::Game game;  // a generated chunk (0, 0) that no save holds
        first = game.board.chunks.at(Coordinates(0, 0));
        yv::Journal journal(path);
        yv::replay_journals(game, dir.file("save.yv"), std::nullopt, {}, journal);
    }
    yv::Game next;
    yv::Journal journal(path);
    yv::replay_journals(next, dir.file("save.yv"), std::nullopt, {}, journal);
    EXPECT_TRUE(same(next.board.chunks.at(Coordinates(0, 0)), first));
}

}  // namespace
