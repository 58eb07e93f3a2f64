#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Board.h"
#include "Disk.h"
#include "Game.h"
#include "JournalFormat.h"

namespace yv {

struct JournalTimes {
    // How often the worker syncs what was written.
    std::chrono::milliseconds sync{1000};
    // How often a write or a start the disk refused is tried again.
    std::chrono::milliseconds retry{1000};
};

// The record of every chunk and score changed since the last save, beside the save file,
// so that a crash loses no action older than a second. Records go to the kernel as they
// are made, or, with write_per_turn(), together at the end of the loop's turn and always
// before any socket is written; a worker thread runs fdatasync at most once a second, so
// the loop never waits on the disk. A journal always follows one snapshot (its header
// names it by content) and is replaced only once a newer snapshot is durable.
//
// Two names take turns: "<path>" and "<path>.new". While a background save runs, records
// go to both the live journal and the next one; the next one takes over once the save and
// it are durable. When the disk refuses a write or a sync, the records stay in memory and
// are written again (at the same offsets) every second until the disk takes them; until
// then accepting() is false and the server must not change the board.
class Journal {
public:
    using Times = JournalTimes;

    Journal(std::string path, boost::asio::io_context& loop, Disk& disk = Disk::system(), Times times = {});
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::string& path() const { return main_path; }
    std::string other_path() const { return main_path + ".new"; }
    // Where records go now (the other name only after a switch whose last rename failed).
    const std::string& live_path() const { return live.path; }

    // Replaces the journal by one for `snapshot` holding `records` (encoded records), durable
    // before this returns. For start-up and saves made on the loop. False when the disk
    // refused it: the journal then retries it and refuses changes until it succeeds.
    bool restart(const SnapshotId& snapshot, std::string records);

    // Records the chunks an action changed, and those it generated on the way.
    void record(const Board& board, const ChunkSet& changed, const ChunkSet& generated);
    // Records a name's whole score.
    void record_score(const std::string& name, const Score& score);
    // From now on records wait for the end of the loop's current turn, or for
    // write_pending(), whichever comes first.
    void write_per_turn();
    // Hands the records made so far to the kernel.
    void write_pending();

    // Whether the records made so far can be made durable; false while the disk refuses them.
    bool accepting() const { return failure == Failure::none; }
    // Hears, on the loop and after the turn that found it, every change of accepting().
    void on_accepting(std::function<void(bool)> handler) { accepting_handler = std::move(handler); }

    // A background save took the board as it is now: from here on the records go to the
    // next journal as well. False when the previous switch is still under way: the save
    // should wait for a later action.
    bool begin_snapshot();
    // The background save wrote `temp`, whose content is `snapshot`: the worker makes the
    // next journal durable, renames `temp` to `target`, and lets the next journal take
    // over; `done` hears on the loop whether the save is in place.
    void commit_snapshot(const SnapshotId& snapshot, const std::string& temp, const std::string& target,
                         std::function<void(bool saved)> done);
    // The background save failed: the live journal goes on alone.
    void abandon_snapshot();

    // Waits until everything written so far is on disk (tests, shutdown).
    void sync_now();
    // Ends the retries of a refused write (the loop is ending).
    void stop();

private:
    enum class Failure { none, start, write, sync };
    struct File {
        std::string path;
        int fd = -1;
        off_t size = 0;  // the bytes known to be whole records
    };

    // Records were added to `pending`: written now, or at the end of the turn.
    void queued();
    void run_worker();
    void post(std::function<void()> task);
    void wait_for_worker();
    bool retry_restart();
    bool write_files();
    void fail(Failure kind, const std::string& what, int error);
    void recover();
    void tell_accepting(bool accepting);
    void schedule_retry();
    void check_worker();
    void drop_next();
    void close_later(int fd);
    int create(const std::string& path);
    void handle_switch(bool saved, bool renamed_journal, int error, const std::string& what);

    std::string main_path;
    boost::asio::io_context& loop;
    Disk& disk;
    Times times;
    File live;
    // The next journal while a background save runs, written beside the live one.
    File next;
    bool snapshot_running = false;
    bool switching = false;
    std::string pending;
    bool per_turn = false;
    bool write_posted = false;

    Failure failure = Failure::none;
    // A restart the disk refused, tried again until it succeeds.
    SnapshotId restart_snapshot;
    std::string restart_records;
    std::chrono::steady_clock::time_point last_error_logged;
    bool error_logged = false;
    std::chrono::steady_clock::time_point last_next_error;
    bool next_error_logged = false;
    boost::asio::steady_timer retry_timer;
    bool retry_armed = false;
    bool stopped = false;
    std::function<void(bool)> accepting_handler;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    bool busy = false;
    bool dirty = false;
    bool stopping = false;
    int sync_fd = -1;
    // errno of the worker's last sync (0 when it succeeded); the worker never logs, as a
    // fork must never find the logging core locked.
    std::atomic<int> sync_error{0};
    std::atomic<bool> sync_news{false};
    std::thread worker;
};

}  // namespace yv
