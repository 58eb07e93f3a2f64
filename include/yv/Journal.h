#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "yv/Board.h"
#include "yv/Game.h"
#include "yv/JournalFormat.h"

namespace yv {

// The record of every chunk changed since the last save, beside the save file, so that a
// crash loses no action older than a second. Records go to the kernel as they are made,
// or, on a server's loop, together at the end of the turn that made them and always
// before any socket is written; a worker thread runs fdatasync at most once a second, so
// the event loop never waits on the disk. A journal always follows one snapshot (its
// header names it) and starts over, empty, only once a newer snapshot is durable.
class Journal {
public:
    // `path` is the live journal; "<path>.new" is the next one while it becomes durable.
    explicit Journal(std::string path);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::string& path() const { return live_path; }
    std::string next_path() const { return live_path + ".new"; }

    // Replaces the journal by one for `snapshot` holding the given chunks of `board`, and
    // returns once it is durable. For start-up and saves made on the loop.
    void restart(const SnapshotId& snapshot, const Board& board, const std::vector<Coordinates>& chunks);

    // Records the chunks an action changed, and those it generated (drained from the board).
    void record(Board& board, const ChunkSet& changed);
    // From now on records wait for the end of the current turn of `loop`, or for
    // write_pending(), whichever comes first.
    void write_per_turn(boost::asio::io_context& loop);
    // Hands the records made so far to the kernel.
    void write_pending();

    // A background save took the board as it is now: from here on the records go to the
    // next journal as well, which takes over once the save is durable.
    void begin_snapshot();
    // The background save is durable as `snapshot`: the next journal takes over.
    void finish_snapshot(const SnapshotId& snapshot);
    // The background save failed: the live journal goes on as before.
    void abandon_snapshot();

    // Waits until everything written so far is on disk (tests, shutdown).
    void sync_now();

private:
    void run_worker();
    void post(std::function<void()> task);
    void write_live(const std::string& bytes);
    void write_next(const std::string& bytes);
    void drop_next();
    void wait_for_worker();
    void report_worker_error();

    std::string live_path;
    int live_fd = -1;  // written on the loop; its replacements are closed by the worker
    bool snapshot_running = false;
    // The next journal while a background save runs, written on the loop beside the live
    // one; -1 when it could not be started or written.
    int next_fd = -1;
    std::string pending;
    boost::asio::io_context* turn_loop = nullptr;
    bool write_posted = false;
    bool write_failed = false;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    bool busy = false;
    bool dirty = false;
    bool stopping = false;
    int sync_fd = -1;
    // errno of a failed sync or rename in the worker, logged from the loop (the worker
    // never logs: a fork must never find the logging core locked).
    std::atomic<int> worker_error{0};
    std::thread worker;
};

}  // namespace yv
