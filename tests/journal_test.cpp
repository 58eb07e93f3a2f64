// The journal beside the save: records of changed chunks and scores, damaged records,
// refused writes that pause changes and are retried, and the switch to a newer snapshot.
#include "Journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/crc.hpp>

#include "FailingDisk.h"
#include "TestSupport.h"
#include "Config.h"
#include "SaveFiles.h"
#include "Saver.h"
#include "WorldResume.h"
#include "WriteQueue.h"

namespace {

using namespace std::chrono_literals;
using yv::Chunk;
using yv::Coordinates;
using yv::SnapshotId;

// The one snapshot id that headers in these tests name; each scan that reads such a header is
// checked against it, so the id is shown to round-trip.
const SnapshotId SNAPSHOT{1234, 5678, false};
// Retries at once and no syncs of its own: a test decides when the disk is asked.
const yv::Journal::Times QUICK{std::chrono::hours(1), std::chrono::milliseconds(1)};

// A board that holds no chunks yet: chunks come from the generator only when something asks for
// them, as board.get does in the recording test.
yv::Board empty_board() {
    return yv::Board(yv::ChunkGenerator(0.15, 0.03));
}

// Every square gets the same byte, so chunks built from different bytes differ everywhere and a
// record's chunk can be matched to the byte it came from.
Chunk chunk_with(uint8_t byte) {
    Chunk chunk;
    for (auto& row : chunk.chunk)
        for (auto& square : row) square = yv::Square::from_byte(byte);
    return chunk;
}

// Chunks are compared by their serialized bytes over CHUNK_BYTES_SIZE, so two chunks are the same
// exactly when they would be written the same.
bool same(const Chunk& a, const Chunk& b) {
    return std::memcmp(a.serialize().get(), b.serialize().get(), yv::CHUNK_BYTES_SIZE) == 0;
}

// Names are sorted, so a test can compare the folder against a fixed, ordered list and see that no
// temporary or second journal file was left behind.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the loop until `done`, or 10 s.
bool run_until(boost::asio::io_context& loop, const std::function<bool()>& done) {
    // Each try restarts the loop, since an io_context that has stopped does not run again until
    // restarted, runs it for 5 ms, then checks the condition.
    return yvtest::wait_until([&] {
        loop.restart();
        loop.run_for(5ms);
        return done();
    });
}

// Collects every record the scan hands over, in file order. A scan with no value is a test failure
// and returns what was collected; the summary is copied out only when asked for and the scan
// succeeded.
std::vector<yv::JournalRecord> records_of(const std::string& path, yv::JournalScan* scan_out = nullptr) {
    std::vector<yv::JournalRecord> records;
    const auto scan = yv::scan_journal(path, [&](const yv::JournalRecord& r) { records.push_back(r); });
    EXPECT_TRUE(scan.has_value()) << path;
    if (scan && scan_out) *scan_out = *scan;
    return records;
}

// Records sit at x = 0 to 4 with chunks of bytes 1 to 5, so a test can tell which records survived
// from their x alone.
std::string five_records() {
    std::string bytes = yv::encode_journal_header(SNAPSHOT);
    for (int i = 0; i < 5; ++i) yv::append_journal_record(bytes, Coordinates(i, 0), chunk_with(static_cast<uint8_t>(i + 1)));
    return bytes;
}

// The last 4 bytes of the header and of each record hold a CRC-32 of the bytes before them; the
// loop checks the header (from 0) and the first record (from the header's end).
TEST(JournalFormat, HeaderAndRecordsCarryTheCommonCrc32AndScoresRoundTrip) {
    std::string bytes = yv::encode_journal_header(SNAPSHOT);
    yv::append_journal_record(bytes, Coordinates(-3, 7), chunk_with(0x0A));
    yv::append_score_record(bytes, "ann", yv::Score{INT64_MAX, 3});
    // A score record takes as many bytes as a chunk record, so one of each fills two record sizes
    // after the header.
    ASSERT_EQ(bytes.size(), yv::JOURNAL_HEADER_SIZE + 2 * yv::JOURNAL_RECORD_SIZE);
    for (const size_t from : {size_t{0}, yv::JOURNAL_HEADER_SIZE}) {
        const size_t n = from == 0 ? yv::JOURNAL_HEADER_SIZE - 4 : yv::JOURNAL_RECORD_SIZE - 4;
        boost::crc_32_type crc;
        crc.process_bytes(bytes.data() + from, n);
        uint32_t stored;
        std::memcpy(&stored, bytes.data() + from + n, 4);
        EXPECT_EQ(crc.checksum(), stored);
    }
    yvtest::TempDir dir;
    yvtest::write_file(dir.file("j"), bytes);
    yv::JournalScan scan;
    const auto records = records_of(dir.file("j"), &scan);
    EXPECT_EQ(scan.snapshot, SNAPSHOT);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].at, Coordinates(-3, 7));
    EXPECT_TRUE(same(records[0].chunk, chunk_with(0x0A)));
    EXPECT_EQ(records[1].kind, yv::JournalRecord::Kind::score);
    EXPECT_EQ(records[1].name, "ann");
    // INT64_MAX shows the squares count keeps all 64 bits through the file.
    EXPECT_EQ(records[1].score.squares_opened, INT64_MAX);
    EXPECT_EQ(records[1].score.mines_hit, 3);
}

TEST(JournalFormat, ScoreRecordsCarryStatisticsAndAPlaceAndWithoutThemStayAsBefore) {
    std::string bytes = yv::encode_journal_header(SNAPSHOT);
    yv::Score full{9, 1, 2, 3, 4, yv::Place{-5, 6}};
    yv::append_score_record(bytes, "ann", full);
    // Only the first two values are given, so everything after the name should stay zero.
    yv::append_score_record(bytes, "bob", yv::Score{7, 0});
    // Without them the record is the name and zeros, as records always were.
    const std::string plain = bytes.substr(yv::JOURNAL_HEADER_SIZE + yv::JOURNAL_RECORD_SIZE + 8 + 17 + 3,
                                           yv::JOURNAL_RECORD_SIZE - 4 - 8 - 17 - 3);
    // The slice begins in bob's record after 8 + 17 + 3 bytes and stops 4 bytes before that
    // record's end, so its checksum, which is not zero, is left out.
    EXPECT_EQ(plain, std::string(plain.size(), '\0'));
    yvtest::TempDir dir;
    yvtest::write_file(dir.file("j"), bytes);
    const auto records = records_of(dir.file("j"));
    ASSERT_EQ(records.size(), 2u);
    // Comparing whole scores covers every value, including the place.
    EXPECT_EQ(records[0].score, full);
    EXPECT_EQ(records[1].score, (yv::Score{7, 0}));
}

TEST(JournalFormat, ADamagedRecordCostsOnlyItselfAndATornEndOnlyItsBytes) {
    const size_t h = yv::JOURNAL_HEADER_SIZE;
    const size_t r = yv::JOURNAL_RECORD_SIZE;
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        std::vector<int> kept;
        size_t damaged;
        size_t torn;
    };
    // Worked offsets: h + 9 lies inside record 0, so only that record is lost; h + 5r - 1 is the
    // last byte of record 4, its checksum; cutting 100 bytes leaves r - 100 bytes of record 4,
    // counted as torn rather than damaged; "abc" after five whole records is 3 torn bytes.
    const Case cases[] = {
        {"intact", [](std::string&) {}, {0, 1, 2, 3, 4}, 0, 0},
        {"a bit flipped in the first record", [&](std::string& b) { b[h + 9] ^= 0x10; }, {1, 2, 3, 4}, 1, 0},
        {"a bit flipped in the middle record", [&](std::string& b) { b[h + 2 * r + 100] ^= 0x01; }, {0, 1, 3, 4}, 1, 0},
        {"a bit flipped in the last record's checksum", [&](std::string& b) { b[h + 5 * r - 1] ^= 0x80; }, {0, 1, 2, 3}, 1, 0},
        {"a torn last record", [&](std::string& b) { b.resize(b.size() - 100); }, {0, 1, 2, 3}, 0, r - 100},
        {"a few bytes of a next record", [](std::string& b) { b += "abc"; }, {0, 1, 2, 3, 4}, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yvtest::TempDir dir;
        // Each case starts from fresh bytes in its own folder, so the damage of one case never
        // reaches another.
        std::string bytes = five_records();
        c.damage(bytes);
        yvtest::write_file(dir.file("j"), bytes);
        yv::JournalScan scan;
        std::vector<int> kept;
        for (const auto& record : records_of(dir.file("j"), &scan)) kept.push_back(record.at.x());
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(scan.damaged, c.damaged);
        EXPECT_EQ(scan.torn_bytes, c.torn);
        // No case touches the header, so the snapshot it names is still read.
        EXPECT_EQ(scan.snapshot, SNAPSHOT);
    }
}

TEST(JournalFormat, ANameOfOursIsNeverFollowedAndAReadErrorIsAnError) {
    yvtest::TempDir dir;
    yvtest::write_file(dir.file("elsewhere"), five_records());
    std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("link"));
    // The link's target is a valid journal, yet both readers give no value for the link itself.
    EXPECT_FALSE(yv::scan_journal(dir.file("link")).has_value());
    EXPECT_FALSE(yv::content_id_of_file(dir.file("link")).has_value());
    // A folder opens but cannot be read.
    std::filesystem::create_directory(dir.file("folder"));
    // The error has to be thrown rather than returned as an empty result; ADD_FAILURE is reached
    // only if the scan returns.
    try {
        yv::scan_journal(dir.file("folder"), [](const yv::JournalRecord&) {});
        ADD_FAILURE() << "no error";
    } catch (const yv::JournalError& e) {
        EXPECT_NE(std::string(e.what()).find("Unable to read '" + dir.file("folder") + "': Is a directory"),
                  std::string::npos)
            << e.what();
    }
}

TEST(Journal, RecordsChangedAndGeneratedChunksAndScoresAfterAHeaderNamingTheSnapshot) {
    yvtest::TempDir dir;
    const std::string path = dir.file("save.yv.journal");
    yv::Board board = empty_board();
    boost::asio::io_context loop;
    {
        // The journal lives in its own scope, so it is destroyed before the file is scanned.
        yv::Journal journal(path, loop);
        ASSERT_TRUE(journal.restart(SNAPSHOT, {}));
        board.chunks[Coordinates(3, 4)] = chunk_with(0x02);
        board.get(100, 100);  // generates chunk (6, 6) on the way
        // (3, 4) is in both sets but is written once: three records in all, changed chunks before
        // generated ones, then the score.
        journal.record(board, yv::ChunkSet{Coordinates(3, 4)}, yv::ChunkSet{Coordinates(6, 6), Coordinates(3, 4)});
        journal.record_score("bob", yv::Score{12, 1});
        // Already with the kernel, before any sync.
        EXPECT_EQ(std::filesystem::file_size(path), yv::JOURNAL_HEADER_SIZE + 3 * yv::JOURNAL_RECORD_SIZE);
    }
    yv::JournalScan scan;
    const auto records = records_of(path, &scan);
    EXPECT_EQ(scan.snapshot, SNAPSHOT);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].at, Coordinates(3, 4));
    EXPECT_EQ(records[1].at, Coordinates(6, 6));
    // The generated chunk is recorded as the board made it.
    EXPECT_TRUE(same(records[1].chunk, board.chunks.at(Coordinates(6, 6))));
    EXPECT_EQ(records[2].name, "bob");
    EXPECT_EQ(records[2].score.squares_opened, 12);
}

TEST(Journal, OnALoopTheRecordsOfATurnLeaveTogetherAtItsEndOrWhenASocketIsWritten) {
    yvtest::TempDir dir;
    const std::string path = dir.file("save.yv.journal");
    yv::Board board = empty_board();
    boost::asio::io_context loop;
    yv::Journal journal(path, loop);
    journal.restart(SNAPSHOT, {});
    // From here records gather and go to the file only when the loop runs: none after the two
    // records, both after poll.
    journal.write_per_turn();
    const auto records_on_file = [&path] {
        return (std::filesystem::file_size(path) - yv::JOURNAL_HEADER_SIZE) / yv::JOURNAL_RECORD_SIZE;
    };

    board.chunks[Coordinates(1, 1)] = chunk_with(0x01);
    journal.record(board, yv::ChunkSet{Coordinates(1, 1)}, {});
    board.chunks[Coordinates(2, 2)] = chunk_with(0x02);
    journal.record(board, yv::ChunkSet{Coordinates(2, 2)}, {});
    EXPECT_EQ(records_on_file(), 0u);
    loop.poll();
    EXPECT_EQ(records_on_file(), 2u);
    // poll leaves the loop stopped; it must be restarted before it runs again.
    loop.restart();

    // A socket about to be written takes the records with it, before the turn ends.
    {
        // A connected pair of loopback sockets on a port the system picks.
        boost::asio::ip::tcp::acceptor acceptor(loop, {boost::asio::ip::make_address("127.0.0.1"), 0});
        boost::asio::ip::tcp::socket ours(loop);
        boost::asio::ip::tcp::socket theirs(loop);
        ours.connect(acceptor.local_endpoint());
        acceptor.accept(theirs);
        // The queue calls this before it writes, so pending records reach the file before the
        // frame leaves.
        yv::WriteQueue queue(ours, [&journal] { journal.write_pending(); });
        size_t records_when_sent = 0;
        queue.on_write([&](const boost::system::error_code&) { records_when_sent = records_on_file(); });
        board.chunks[Coordinates(3, 3)] = chunk_with(0x03);
        // The frame is queued before the third record is made, yet three records are on file when
        // it is written: the flush happens at the write, not at the push.
        queue.push(std::make_shared<const std::string>("frame"));
        journal.record(board, yv::ChunkSet{Coordinates(3, 3)}, {});
        loop.run_one();  // the queue's flush was posted first
        loop.run_for(std::chrono::milliseconds(100));
        EXPECT_EQ(records_when_sent, 3u);
    }
    ASSERT_EQ(records_of(path).size(), 3u);
}

TEST(Journal, ARefusedWriteIsCutBackPausesChangesAndIsWrittenAgainOnceTheDiskTakesIt) {
    yvtest::TempDir dir;
    const std::string path = dir.file("save.yv.journal");
    yv::Board board = empty_board();
    boost::asio::io_context loop;
    // The start opens, writes, syncs, renames and syncs its folder (open, sync); then the
    // first record's write fails half-way.
    yvtest::FailingDisk disk(7);
    yvtest::LogCapture log;
    // Retries wait 200 ms here instead of QUICK's 1 ms.
    yv::Journal journal(path, loop, disk, {std::chrono::hours(1), std::chrono::milliseconds(200)});
    std::vector<bool> heard;
    journal.on_accepting([&](bool accepting) { heard.push_back(accepting); });
    ASSERT_TRUE(journal.restart(SNAPSHOT, {}));
    board.chunks[Coordinates(1, 0)] = chunk_with(0x01);
    journal.record(board, yv::ChunkSet{Coordinates(1, 0)}, {});
    EXPECT_TRUE(disk.failed());
    EXPECT_FALSE(journal.accepting());
    // accepting() is already false, but listeners hear of it only once the loop runs.
    EXPECT_TRUE(heard.empty());  // told after the turn
    loop.poll();
    EXPECT_EQ(heard, std::vector<bool>{false});
    // Cut back to whole records: nothing after the header.
    EXPECT_EQ(std::filesystem::file_size(path), yv::JOURNAL_HEADER_SIZE);
    // The pause is logged once, not once per failed try.
    EXPECT_EQ(log.count("changes are paused"), 1u);

    // Told, as before, after the turn in which the disk took the records again.
    ASSERT_TRUE(run_until(loop, [&] { return heard.size() == 2; }));
    EXPECT_TRUE(journal.accepting());
    EXPECT_EQ(heard, (std::vector<bool>{false, true}));
    EXPECT_TRUE(log.contains("takes records again; changes resume"));
    const auto records = records_of(path);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at, Coordinates(1, 0));
}

TEST(Journal, AJournalThatCannotStartPausesChangesUntilItCan) {
    yvtest::TempDir dir;
    const std::string path = dir.file("save.yv.journal");
    boost::asio::io_context loop;
    // Each of the first four calls of the start fails in turn. The start reports failure and
    // pauses changes, the retry later writes the header and the given record, and only the journal
    // itself is left in the folder.
    for (long call = 1; call <= 4; ++call) {
        SCOPED_TRACE(call);
        yvtest::FailingDisk disk(call, EIO);
        yv::Journal journal(path, loop, disk, QUICK);
        std::string records;
        yv::append_journal_record(records, Coordinates(9, 9), chunk_with(0x02));
        EXPECT_FALSE(journal.restart(SNAPSHOT, records));
        EXPECT_FALSE(journal.accepting());
        ASSERT_TRUE(run_until(loop, [&] { return journal.accepting(); }));
        EXPECT_EQ(records_of(path).size(), 1u);
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"save.yv.journal"});
    }
}

// A disk whose syncs wait until the test lets them go.
class SlowSyncDisk final : public yv::Disk {
public:
    // Open, write and rename go straight to the system disk; only syncs are held.
    int open(const char* p, int f, mode_t m) override { return yv::Disk::system().open(p, f, m); }
    ssize_t pwrite(int fd, const void* d, size_t n, off_t o) override { return yv::Disk::system().pwrite(fd, d, n, o); }
    int rename(const char* a, const char* b) override { return yv::Disk::system().rename(a, b); }
    // The waiting count and the wake-up come before blocking, so wait_for_sync returns while this
    // sync is still held; the real sync runs after release.
    int fdatasync(int fd) override {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [this] { return !held; });
        return yv::Disk::system().fdatasync(fd);
    }
    void hold() {
        std::lock_guard lock(mutex);
        held = true;
    }
    void release() {
        std::lock_guard lock(mutex);
        held = false;
        changed.notify_all();
    }
    // True once any sync has reached fdatasync, false after 10 s; the count never goes down.
    bool wait_for_sync() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [this] { return waiting > 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    int waiting = 0;
};

TEST(Journal, ABackgroundSaveNeverWaitsForASyncInProgress) {
    yvtest::TempDir dir;
    boost::asio::io_context loop;
    SlowSyncDisk disk;
    // A 1 ms first value here, unlike QUICK's hour, so the worker starts a sync soon after the
    // first record.
    yv::Journal journal(dir.file("save.yv.journal"), loop, disk, {std::chrono::milliseconds(1), std::chrono::seconds(1)});
    ASSERT_TRUE(journal.restart(SNAPSHOT, {}));
    yv::Board board = empty_board();
    disk.hold();
    board.chunks[Coordinates(1, 0)] = chunk_with(0x01);
    journal.record(board, yv::ChunkSet{Coordinates(1, 0)}, {});
    ASSERT_TRUE(disk.wait_for_sync());
    // The worker is stuck in fdatasync; the loop goes on.
    EXPECT_TRUE(journal.begin_snapshot());
    board.chunks[Coordinates(2, 0)] = chunk_with(0x02);
    journal.record(board, yv::ChunkSet{Coordinates(2, 0)}, {});
    journal.abandon_snapshot();
    // Releasing before the scope ends lets the worker's sync return; the disk outlives the
    // journal, having been declared first.
    disk.release();
}

// A save of `board` with the given disk, as the forked child writes it.
std::optional<SnapshotId> write_temp(yv::Disk& disk, const yv::Board& board, const std::string& temp) {
    // The board is copied into a new game, and the error text is dropped when the save fails.
    yv::Game game{yv::Board(board)};
    SnapshotId id;
    std::string error;
    if (!yv::Saver::write_snapshot(game, temp, id, error, disk)) return std::nullopt;
    return id;
}

TEST(Journal, TheNextJournalTakesOverOnlyOnceTheSaveIsInPlace) {
    yvtest::TempDir dir;
    const std::string path = dir.file("save.yv.journal");
    const std::string autosave = dir.file("save.yv.autosave");
    boost::asio::io_context loop;
    yv::Journal journal(path, loop);
    yv::Board board = empty_board();
    // restart with a default SnapshotId and no records: the file gets a header and nothing more.
    ASSERT_TRUE(journal.restart(SnapshotId{}, {}));
    const auto change = [&](int x, uint8_t byte) {
        board.chunks[Coordinates(x, 0)] = chunk_with(byte);
        journal.record(board, yv::ChunkSet{Coordinates(x, 0)}, {});
    };
    change(1, 0x01);
    ASSERT_TRUE(journal.begin_snapshot());
    const auto id = write_temp(yv::Disk::system(), board, autosave + ".1.tmp");
    ASSERT_TRUE(id);
    change(2, 0x02);
    yv::JournalScan next;
    // During the save a change also goes to the next journal, whose header marks its snapshot as
    // unfinished; change 1 is not in it, being in the save.
    EXPECT_EQ(records_of(journal.other_path(), &next).size(), 1u);
    EXPECT_EQ(next.snapshot, yv::UNFINISHED_SNAPSHOT);

    std::optional<bool> saved;
    // The callback is called through the loop once the switch is done, with whether it worked.
    journal.commit_snapshot(*id, autosave + ".1.tmp", autosave, [&](bool s) { saved = s; });
    // A second save waits until the switch is done.
    EXPECT_FALSE(journal.begin_snapshot());
    ASSERT_TRUE(run_until(loop, [&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);
    change(3, 0x03);
    // sync_now first, so the file is read after the last record is written.
    journal.sync_now();
    // The temporary save and the second journal are gone: one autosave and one journal remain.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"save.yv.autosave", "save.yv.journal"}));
    yv::JournalScan live;
    std::vector<int> xs;
    for (const auto& record : records_of(path, &live)) xs.push_back(record.at.x());
    EXPECT_EQ(live.snapshot, yv::content_id_of_file(autosave));
    // The live journal names the new save's content and holds only the changes made after the save
    // began.
    EXPECT_EQ(xs, (std::vector<int>{2, 3}));
}

TEST(Journal, AJournalOfTheFirstFormatStillReplaysOntoTheSaveItNamesByTime) {
    yvtest::TempDir dir;
    const std::string save = dir.file("save.yv");
    yv::Game saved{empty_board()};
    // One chunk is set, so the save has something in it.
    saved.board.chunks[Coordinates(0, 0)] = Chunk();
    ASSERT_TRUE(yv::Saver::saveGame(saved, save));
    // The header names the save by its modification time, as the first format did.
    std::string journal = yv::encode_journal_header(*yv::mtime_id_of_file(save));
    ASSERT_EQ(journal.substr(0, 8), "yvjrnl01");
    yv::append_journal_record(journal, Coordinates(4, 4), chunk_with(0x02));
    yvtest::write_file(save + ".journal", journal);
    // Loading replays the journal onto the save, so the chunk from the record is in the loaded
    // game.
    yv::WorldResume world(save, save, save + ".journal");
    yv::Game game = world.load();
    ASSERT_EQ(game.board.chunks.count(Coordinates(4, 4)), 1u);
    EXPECT_TRUE(same(game.board.chunks.at(Coordinates(4, 4)), chunk_with(0x02)));
}

// What one run of a server does to the disk, each step as the server would: the journal
// starts, actions are made only while it accepts them, a background save is put in place
// half-way. Every action made is told the player at once (as the server does), whatever
// the disk did with its record.
struct ServerRun {
    yvtest::TempDir dir;
    // Members are set up in declaration order: dir before save, and save, loop and disk before
    // journal, which uses them.
    std::string save = dir.file("save.yv");
    boost::asio::io_context loop;
    // The clean run passes 0 and is used to count the disk calls one run makes.
    yvtest::FailingDisk disk;
    yv::Journal journal;
    yv::Game game{empty_board()};
    std::vector<Coordinates> made;     // flagged and told
    std::vector<Coordinates> refused;  // refused while the journal did not accept
    // How many actions were made while the journal still accepted just after recording them; only
    // these have to survive.
    size_t made_before_last_write = 0;

    explicit ServerRun(long fail_at) : disk(fail_at), journal(save + ".journal", loop, disk, QUICK) {
        yv::config["show_overflagged"] = true;
    }

    // The loop runs first, so pending writes, retries and pause or resume notices happen between
    // actions.
    void act(int i) {
        loop.restart();
        loop.run_for(2ms);
        const Coordinates square(i * 5, 3);
        if (!journal.accepting()) {
            refused.push_back(square);
            return;
        }
        // The sets are cleared after recording, so the next action does not record the same chunks
        // again.
        game.flag_square_handler(square.x(), square.y());
        journal.record(game.board, game.updated_chunks, game.generated_chunks);
        game.updated_chunks.clear();
        game.generated_chunks.clear();
        // Each action adds 1 to ann's score, so the score on file should be at least the number of
        // actions that must survive.
        game.scores.add("ann", 1, 0);
        journal.record_score("ann", *game.scores.find("ann"));
        made.push_back(square);
        // An action made while the journal still accepts counts as written; once it stops, later
        // actions no longer raise the count.
        if (journal.accepting()) made_before_last_write = made.size();
    }

    void play() {
        std::string all;
        // The journal starts from every chunk the board holds.
        for (const auto& [c, chunk] : game.board.get_chunks()) yv::append_journal_record(all, c, chunk);
        journal.restart(SnapshotId{}, all);
        for (int i = 0; i < 6; ++i) act(i);
        if (journal.begin_snapshot()) {
            const std::string temp = yv::temp_file_of(save + ".autosave", 7);
            // The save uses the same failing disk, so the failing call can fall inside the save
            // itself.
            const auto id = write_temp(disk, game.board, temp);
            for (int i = 6; i < 9; ++i) act(i);
            if (id) {
                std::optional<bool> saved;
                journal.commit_snapshot(*id, temp, save + ".autosave", [&](bool s) { saved = s; });
                for (int i = 9; i < 12; ++i) act(i);
                run_until(loop, [&] { return saved.has_value(); });
            } else {
                journal.abandon_snapshot();
            }
        }
        for (int i = 20; i < 26; ++i) act(i);
    }
};

// The clean run counts the disk calls; then one run each has call n fail, for every n up to that
// count.
TEST(Journal, FailingAnyOneDiskCallLosesNoActionWrittenAndKeepsNoneRefused) {
    long calls = 0;
    {
        ServerRun clean(0);
        clean.play();
        calls = clean.disk.calls();
        ASSERT_TRUE(clean.refused.empty());
    }
    // At least 11 calls, so the runs cover the start, the records, the save and the switch.
    ASSERT_GT(calls, 10);
    // The worker writes what has gathered when it wakes: on a busy machine a run may batch
    // more and make fewer calls than the clean one counted, and never reach call n.
    long failed = 0;
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("disk call " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
        ServerRun run(n);
        yvtest::LogCapture log;
        run.play();
        // Counts runs in which the chosen call really came and failed.
        failed += run.disk.failed();
        // A kill now: a new server resumes from the files as they are.
        yv::WorldResume world(run.save, run.save, run.save + ".journal");
        yv::Game resumed = world.load();
        size_t lost = 0;
        for (size_t i = 0; i < run.made_before_last_write; ++i)
            lost += resumed.board.get(run.made[i].x(), run.made[i].y()).state != yv::SquareState::FLAGGED;
        EXPECT_EQ(lost, 0u) << "of " << run.made_before_last_write;
        // Each action flags its own square (x = i * 5), so a refused square flagged on resume
        // could only come from that refused action.
        for (const Coordinates& square : run.refused)
            EXPECT_NE(resumed.board.get(square.x(), square.y()).state, yv::SquareState::FLAGGED);
        const auto score = resumed.scores.find("ann");
        EXPECT_GE(score ? score->squares_opened : 0, static_cast<int64_t>(run.made_before_last_write));
    }
    // At least half the runs must have had their chosen call fail, or the test proves too little.
    EXPECT_GE(2 * failed, calls) << "too few runs had their disk call fail";
}

}  // namespace
