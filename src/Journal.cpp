/*
 * Keeps an append-only journal of changed chunks next to a board save. The caller's thread gathers
 * encoded records in `pending` and writes them to `live_fd`, either at once or once per turn-loop
 * pass. A worker thread runs posted tasks in order, and at most once a second calls fdatasync on
 * `sync_fd` if writes have marked it dirty. A snapshot opens "<path>.new" with a placeholder
 * header and copies every later record into it. On finish, the real header is stamped into that
 * file, and the worker makes it durable and renames it over the live file. `mutex` guards the task
 * queue and the sync state shared with the worker.
 */
#include "yv/Journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

#include <boost/asio/post.hpp>

#include "yv/Logging.h"
#include "yv/Utils.h"

namespace yv {

namespace {

// Period of the worker's fdatasync of dirty data; posted tasks wake the worker sooner but do not
// bring the sync forward.
constexpr auto SYNC_INTERVAL = std::chrono::seconds(1);

// Makes a rename in the file's directory durable by fsyncing that directory, returning 0 or the
// errno: "a/b" syncs "a", "b" syncs ".", and "/b" syncs "/".
int sync_directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// Append mode keeps every write at the end of the freshly truncated file.
int open_new(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
}

// Not in append mode: its header is written last, in place.
int open_next(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

}  // namespace

Journal::Journal(std::string path) : live_path(std::move(path)), worker([this] { run_worker(); }) {}

Journal::~Journal() {
    // Buffered records reach the live file first, and an unfinished next journal is closed and
    // deleted.
    write_pending();
    drop_next();
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    // The worker still runs any queued tasks, such as a close or rename, before it returns, so
    // join waits for them.
    wake.notify_all();
    worker.join();
    // A last fdatasync covers writes made since the worker's final periodic sync.
    if (live_fd >= 0) {
        ::fdatasync(live_fd);
        ::close(live_fd);
    }
}

void Journal::run_worker() {
    auto next_sync = std::chrono::steady_clock::now() + SYNC_INTERVAL;
    std::unique_lock lock(mutex);
    for (;;) {
        // Wakes for a task, for stop, or when the sync is due; a timeout with no tasks gives an
        // empty batch.
        wake.wait_until(lock, next_sync, [this] { return stopping || !tasks.empty(); });
        // Queued tasks still run after `stopping` is set; only an empty queue ends the thread.
        if (stopping && tasks.empty()) return;
        std::deque<std::function<void()>> batch;
        // Taking the whole queue under the lock lets tasks run without it; tasks posted meanwhile
        // wait for the next pass.
        batch.swap(tasks);
        const bool due = std::chrono::steady_clock::now() >= next_sync;
        // Reading `sync_fd` under the lock sees a switch by restart or finish_snapshot either
        // whole or not at all; a file that is not dirty is not synced.
        const int fd = due && dirty ? sync_fd : -1;
        if (due) {
            // Clearing `dirty` before the sync means a write landing during fdatasync sets it
            // again and is synced on the next pass.
            dirty = false;
            next_sync = std::chrono::steady_clock::now() + SYNC_INTERVAL;
        }
        // Tells wait_for_worker that a batch is still running even though the queue is already
        // empty.
        busy = true;
        lock.unlock();
        // Only this thread closes a journal that is no longer live, so `fd` stays valid.
        if (fd >= 0 && ::fdatasync(fd) != 0) worker_error = errno;
        for (auto& task : batch) task();
        lock.lock();
        busy = false;
        idle.notify_all();
    }
}

void Journal::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex);
        tasks.push_back(std::move(task));
    }
    wake.notify_all();
}

// Buffered records are written first, then a task queued behind earlier ones flushes the current
// sync target; `done` may be captured by reference because this call waits until the task has set
// it.
void Journal::sync_now() {
    write_pending();
    std::promise<void> done;
    post([this, &done] {
        int fd;
        {
            std::lock_guard lock(mutex);
            fd = sync_fd;
        }
        if (fd >= 0) ::fdatasync(fd);
        done.set_value();
    });
    done.get_future().wait();
}

// Builds a header plus one record per listed chunk, writes it to "<path>.new", flushes it and
// renames it over the live file before switching descriptors.
void Journal::restart(const SnapshotId& snapshot, const Board& board, const std::vector<Coordinates>& chunks) {
    // Records still waiting belong to the journal being replaced.
    write_pending();
    std::string bytes = encode_journal_header(snapshot);
    bytes.reserve(bytes.size() + chunks.size() * JOURNAL_RECORD_SIZE);
    for (const Coordinates& c : chunks) {
        auto it = board.chunks.find(c);
        if (it != board.chunks.end()) append_journal_record(bytes, c, it->second);
    }
    // A snapshot in progress would also write "<path>.new", so it is dropped first.
    if (snapshot_running) abandon_snapshot();
    // Queued tasks, including a finish_snapshot rename of the same name, must have run before that
    // name is reused.
    wait_for_worker();
    const std::string next = next_path();
    const int fd = open_new(next);
    // Any failing step leaves the old live file and descriptor in use and removes the partial next
    // file.
    if (fd < 0 || !utils::write_all(fd, bytes) || ::fdatasync(fd) != 0 ||
        ::rename(next.c_str(), live_path.c_str()) != 0) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(next.c_str());
        BOOST_LOG_TRIVIAL(error) << "[Journal] Unable to start the journal '" << live_path
                                 << "': " << std::strerror(error);
        return;
    }
    sync_directory_of(live_path);
    const int old_fd = live_fd;
    live_fd = fd;
    {
        std::lock_guard lock(mutex);
        // The worker now syncs the new file; it is not dirty because it was just flushed.
        sync_fd = fd;
        dirty = false;
    }
    // Closing on the worker means a sync of `old_fd` it has already picked up runs on an open
    // descriptor.
    if (old_fd >= 0) post([old_fd] { ::close(old_fd); });
}

// Records each changed chunk, then each generated chunk not also in `changed`: changed {A, B} and
// generated {B, C} give records A, B, C. Coordinates missing from board.chunks add nothing.
void Journal::record(Board& board, const ChunkSet& changed) {
    // With no live file nothing is recorded, and board.generated is left as it is.
    if (live_fd < 0) return;
    const size_t start = pending.size();
    for (const Coordinates& c : changed) {
        auto it = board.chunks.find(c);
        if (it != board.chunks.end()) append_journal_record(pending, c, it->second);
    }
    for (const Coordinates& c : board.generated) {
        if (changed.count(c) != 0) continue;
        auto it = board.chunks.find(c);
        if (it != board.chunks.end()) append_journal_record(pending, c, it->second);
    }
    board.generated.clear();
    if (pending.size() == start) return;
    if (turn_loop == nullptr) {
        write_pending();
    } else if (!write_posted) {
        write_posted = true;
        boost::asio::post(*turn_loop, [this] { write_pending(); });
    }
}

// From now on record batches writes into a task on `loop` that captures `this`, so the journal
// must outlive any such task still queued.
void Journal::write_per_turn(boost::asio::io_context& loop) {
    turn_loop = &loop;
}

// During a snapshot the same bytes also go to the next file, so it receives every record since
// begin_snapshot.
void Journal::write_pending() {
    // Cleared first so a later record call may post a new write.
    write_posted = false;
    if (pending.empty()) return;
    write_live(pending);
    if (next_fd >= 0) write_next(pending);
    pending.clear();
    // Sync errors stored by the worker are logged here, on the caller's thread.
    report_worker_error();
}

void Journal::write_live(const std::string& bytes) {
    if (!utils::write_all(live_fd, bytes)) {
        // Only the first failure of a run is logged; a later success re-arms the message.
        if (!write_failed)
            BOOST_LOG_TRIVIAL(error) << "[Journal] Unable to write to '" << live_path
                                     << "': " << std::strerror(errno);
        // The failed bytes are not retried; the caller clears `pending` either way.
        write_failed = true;
        return;
    }
    write_failed = false;
    std::lock_guard lock(mutex);
    dirty = true;
}

void Journal::report_worker_error() {
    // exchange(0) takes each stored error so it is reported once.
    if (const int error = worker_error.exchange(0))
        BOOST_LOG_TRIVIAL(error) << "[Journal] Unable to sync '" << live_path << "': " << std::strerror(error);
}

// A switch to "<path>.new" still under way must finish before that file is made anew.
void Journal::wait_for_worker() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [this] { return tasks.empty() && !busy; });
}

void Journal::write_next(const std::string& bytes) {
    if (utils::write_all(next_fd, bytes)) return;
    BOOST_LOG_TRIVIAL(error) << "[Journal] Unable to write to '" << next_path() << "': " << std::strerror(errno)
                             << "; '" << live_path << "' goes on";
    // The next journal is abandoned; the live one keeps going.
    drop_next();
}

// Afterwards `next_fd` is below zero, so finish_snapshot keeps the old journal.
void Journal::drop_next() {
    if (next_fd < 0) return;
    ::close(next_fd);
    next_fd = -1;
    ::unlink(next_path().c_str());
}

// Starts copying records into "<path>.new" behind a placeholder header, so records from here on
// land in both files.
void Journal::begin_snapshot() {
    write_pending();
    // Set even if opening fails, so finish_snapshot still clears it and restart still calls
    // abandon_snapshot.
    snapshot_running = true;
    wait_for_worker();
    const std::string next = next_path();
    next_fd = open_next(next);
    const std::string header = encode_journal_header(UNFINISHED_SNAPSHOT);
    if (next_fd < 0 || !utils::write_all(next_fd, header)) {
        BOOST_LOG_TRIVIAL(error) << "[Journal] Unable to start the journal '" << next
                                 << "': " << std::strerror(errno) << "; '" << live_path << "' goes on";
        drop_next();
    }
}

void Journal::abandon_snapshot() {
    write_pending();
    snapshot_running = false;
    drop_next();
}

void Journal::finish_snapshot(const SnapshotId& snapshot) {
    // Records made before the fork belong to the journal being replaced; those made since
    // are in the next one already.
    write_pending();
    // Without a running snapshot there is nothing to switch to.
    if (!snapshot_running) return;
    snapshot_running = false;
    // The next file failed earlier, so the live journal stays.
    if (next_fd < 0) return;
    const std::string next = next_path();
    const std::string header = encode_journal_header(snapshot);
    // Writing at offset 0 replaces the placeholder header, which has the same size.
    if (::pwrite(next_fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
        BOOST_LOG_TRIVIAL(error) << "[Journal] Unable to start the journal '" << next
                                 << "': " << std::strerror(errno) << "; '" << live_path << "' goes on";
        drop_next();
        return;
    }
    // From here on records go to the next journal; the worker makes it durable and only
    // then lets it replace the old one, which until then still holds every record.
    const int old_fd = live_fd;
    const int fd = next_fd;
    live_fd = fd;
    next_fd = -1;
    {
        std::lock_guard lock(mutex);
        sync_fd = fd;
        // Marked dirty so the periodic sync covers the new file even before more records arrive.
        dirty = true;
    }
    // The old file is flushed first, then the next one, then renamed and its directory synced;
    // until the rename, the live name still holds a complete journal.
    post([this, old_fd, fd, next] {
        if (old_fd >= 0) ::fdatasync(old_fd);
        if (::fdatasync(fd) != 0 || ::rename(next.c_str(), live_path.c_str()) != 0) {
            worker_error = errno;
        } else if (const int error = sync_directory_of(live_path)) {
            worker_error = error;
        }
        // Closed whether or not the switch succeeded.
        if (old_fd >= 0) ::close(old_fd);
    });
}

}  // namespace yv
