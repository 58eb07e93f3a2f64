/*
 * Keeps an append-only record file beside the save, split between two threads. The loop's thread
 * encodes records into `pending` and pwrites them at each file's known size. A worker thread takes
 * tasks from `tasks` under `mutex` and runs fdatasync on `sync_fd` once per `times.sync` when
 * `dirty` is set; it also closes files and carries out the snapshot switch off the loop. A refused
 * start, write or sync sets `failure`, arms `retry_timer` and reaches `accepting_handler` on the
 * loop, and recover() clears it. The worker reports sync outcomes only through the `sync_error`
 * and `sync_news` atomics, which check_worker() reads on the loop.
 */
#include "Journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include <boost/asio/post.hpp>

#include "Logging.h"
#include "SaveFiles.h"

namespace yv {

namespace {

// Bounds how often a repeated failure is logged, both for the journal's own failures and for a
// next journal that cannot start.
constexpr auto ERROR_LOG_INTERVAL = std::chrono::minutes(1);

}  // namespace

Journal::Journal(std::string path, boost::asio::io_context& loop, Disk& disk, Times times)
    : main_path(std::move(path)),
      loop(loop),
      disk(disk),
      times(times),
      retry_timer(loop),
      worker([this] { run_worker(); }) {
    // The live file has the main name but no descriptor until restart() opens one.
    live.path = main_path;
}

Journal::~Journal() {
    // Records go out first; the wait then lets every posted close, sync and switch task finish
    // before `next` is inspected.
    if (accepting()) write_pending();
    wait_for_worker();
    // A switch whose end the loop never heard of may have made the next journal the only
    // one that follows the save in place: it stays.
    if (switching && next.fd >= 0) {
        disk.fdatasync(next.fd);
        ::close(next.fd);
    } else {
        drop_next();
    }
    {
        std::lock_guard lock(mutex);
        // Set under the lock so the worker's wait sees it; the worker leaves only once `tasks` is
        // empty, so everything posted still runs.
        stopping = true;
    }
    wake.notify_all();
    worker.join();
    // Closed only after the join, since the worker may have been syncing this descriptor.
    if (live.fd >= 0) {
        disk.fdatasync(live.fd);
        ::close(live.fd);
    }
}

void Journal::run_worker() {
    // Syncs keep their own deadline: a wake for tasks runs the batch but syncs only once the
    // deadline has passed.
    auto next_sync = std::chrono::steady_clock::now() + times.sync;
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait_until(lock, next_sync, [this] { return stopping || !tasks.empty(); });
        if (stopping && tasks.empty()) return;
        std::deque<std::function<void()>> batch;
        batch.swap(tasks);
        const bool due = std::chrono::steady_clock::now() >= next_sync;
        // `sync_fd` and `dirty` are read together under the lock; clearing `dirty` here means
        // writes made during this sync set it again for the next tick.
        const int fd = due && dirty ? sync_fd : -1;
        if (due) {
            dirty = false;
            next_sync = std::chrono::steady_clock::now() + times.sync;
        }
        busy = true;
        lock.unlock();
        // Only this thread closes a journal that is no longer live, so `fd` stays valid.
        if (fd >= 0) {
            const int error = disk.fdatasync(fd) == 0 ? 0 : errno;
            if (error != 0) {
                std::lock_guard relock(mutex);
                dirty = true;  // tried again at the next tick
            }
            // Only a change of error reaches the loop: repeated EIO posts once, and a later
            // success posts again so check_worker() can clear the sync failure.
            if (sync_error.exchange(error) != error) {
                sync_news = true;
                boost::asio::post(loop, [this] { check_worker(); });
            }
        }
        // Tasks run without the lock, so post() from the loop never waits on the disk; `busy`
        // tells wait_for_worker() that a batch is still running while `tasks` is empty.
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

void Journal::wait_for_worker() {
    std::unique_lock lock(mutex);
    idle.wait(lock, [this] { return tasks.empty() && !busy; });
}

void Journal::close_later(int fd) {
    if (fd >= 0) post([fd] { ::close(fd); });
}

void Journal::sync_now() {
    write_pending();
    std::promise<void> done;
    // `done` lives on this stack; the wait below keeps it alive until the task sets it.
    post([this, &done] {
        int fd;
        {
            std::lock_guard lock(mutex);
            fd = sync_fd;
        }
        if (fd >= 0) disk.fdatasync(fd);
        done.set_value();
    });
    done.get_future().wait();
}

void Journal::stop() {
    // With `stopped`, schedule_retry() arms nothing new; the cancel makes a pending wait end with
    // an error and return.
    stopped = true;
    retry_timer.cancel();
}

// A name of ours is never a link to follow: whatever stands there is replaced.
int Journal::create(const std::string& path) {
    ::unlink(path.c_str());
    // O_EXCL and O_NOFOLLOW make the open fail rather than reuse whatever appeared at the name
    // after the unlink.
    return disk.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool Journal::restart(const SnapshotId& snapshot, std::string records) {
    // Records still waiting belong to the journal being replaced.
    if (accepting()) write_pending();
    snapshot_running = false;
    wait_for_worker();
    switching = false;
    drop_next();
    restart_snapshot = snapshot;
    restart_records = std::move(records);
    // The snapshot and records are kept so the retry timer can rebuild the same bytes.
    return retry_restart();
}

bool Journal::retry_restart() {
    // Built under a temporary name and renamed over `main_path` only after fdatasync, so the main
    // name holds either the old journal or the whole new one.
    std::string bytes = encode_journal_header(restart_snapshot) + restart_records;
    const std::string temp = temp_file_of(main_path, ::getpid());
    const int fd = create(temp);
    if (fd < 0 || !pwrite_all(disk, fd, bytes, 0) || disk.fdatasync(fd) != 0 ||
        disk.rename(temp.c_str(), main_path.c_str()) != 0) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        fail(Failure::start, "start the journal '" + main_path + "'", error);
        return false;
    }
    // A failed directory sync is only logged; the journal still starts.
    if (const int error = sync_directory_of(disk, main_path))
        BOOST_LOG_TRIVIAL(warning) << "[Journal] Unable to sync the folder of '" << main_path
                                   << "': " << std::strerror(error);
    const File old = live;
    live = File{main_path, fd, static_cast<off_t>(bytes.size())};
    {
        std::lock_guard lock(mutex);
        sync_fd = fd;
        dirty = false;
    }
    // The worker closes the old descriptor after any sync already queued on it.
    close_later(old.fd);
    // The other name held the journal this one replaces, whose records the snapshot has.
    if (old.fd >= 0 && old.path != main_path) ::unlink(old.path.c_str());
    restart_records.clear();
    restart_records.shrink_to_fit();
    // The snapshot holds every change recorded so far.
    pending.clear();
    // A restart that succeeds on a retry clears the failure it left.
    if (!accepting()) recover();
    return true;
}

void Journal::record(const Board& board, const ChunkSet& changed, const ChunkSet& generated) {
    const size_t start = pending.size();
    const ChunkList& chunks = board.get_chunks();
    // Changed chunks first, then generated ones not already written, so a chunk both generated and
    // changed gets one record; chunks absent from the board are skipped.
    for (const Coordinates& c : changed) {
        auto it = chunks.find(c);
        if (it != chunks.end()) append_journal_record(pending, c, it->second);
    }
    for (const Coordinates& c : generated) {
        if (changed.count(c) != 0) continue;
        auto it = chunks.find(c);
        if (it != chunks.end()) append_journal_record(pending, c, it->second);
    }
    if (pending.size() != start) queued();
}

void Journal::record_score(const std::string& name, const Score& score) {
    append_score_record(pending, name, score);
    queued();
}

void Journal::queued() {
    // Without per-turn mode each record goes straight out; with it, `write_posted` keeps it to a
    // single posted write per turn.
    if (!per_turn) {
        write_pending();
    } else if (!write_posted) {
        write_posted = true;
        boost::asio::post(loop, [this] { write_pending(); });
    }
}

void Journal::write_per_turn() {
    per_turn = true;
}

void Journal::write_pending() {
    write_posted = false;
    // A sync failure the worker reported since the last call is applied before anything is
    // written.
    check_worker();
    // While the disk refuses records they wait here, and only the retry writes them.
    if (pending.empty() || !accepting()) return;
    write_files();
}

// The same bytes go to the same offsets until every file has taken them, so a retry
// after a torn write leaves each file a whole number of records.
bool Journal::write_files() {
    if (pending.empty()) return true;
    for (File* file : {&live, &next}) {
        if (file->fd < 0) continue;
        // Each file takes the same bytes at its own size; sizes advance only after every file took
        // them, so a retry rewrites from the same offsets.
        if (!pwrite_all(disk, file->fd, pending, file->size)) {
            const int error = errno;
            // Cuts a partial write back to the last whole record.
            if (::ftruncate(file->fd, file->size) != 0) {
            }
            fail(Failure::write, "write to '" + file->path + "'", error);
            return false;
        }
    }
    const auto n = static_cast<off_t>(pending.size());
    live.size += n;
    if (next.fd >= 0) next.size += n;
    pending.clear();
    std::lock_guard lock(mutex);
    // Tells the worker there are bytes for its next sync.
    dirty = true;
    return true;
}

void Journal::fail(Failure kind, const std::string& what, int error) {
    const bool was_accepting = accepting();
    // A start failure replaces any earlier one, so the retry runs retry_restart(), whose snapshot
    // covers the records a failed write left waiting.
    if (was_accepting || kind == Failure::start) failure = kind;
    const auto now = std::chrono::steady_clock::now();
    // The first error is always logged, later ones at most once per interval until recover()
    // resets `error_logged`.
    if (!error_logged || now - last_error_logged >= ERROR_LOG_INTERVAL) {
        BOOST_LOG_TRIVIAL(error) << "[Journal] Unable to " << what << ": " << std::strerror(error)
                                 << "; changes are paused until the disk takes it";
        error_logged = true;
        last_error_logged = now;
    }
    schedule_retry();
    // The handler hears only the change from accepting to refusing, once.
    if (was_accepting) tell_accepting(false);
}

// After the turn: a failure can be found in the middle of a socket write, where the
// handler must not send.
void Journal::tell_accepting(bool accepting) {
    boost::asio::post(loop, [this, accepting] {
        if (accepting_handler) accepting_handler(accepting);
    });
}

void Journal::recover() {
    failure = Failure::none;
    error_logged = false;
    BOOST_LOG_TRIVIAL(info) << "[Journal] '" << live.path << "' takes records again; changes resume";
    tell_accepting(true);
}

void Journal::schedule_retry() {
    // At most one wait is armed at a time.
    if (retry_armed || stopped) return;
    retry_armed = true;
    retry_timer.expires_after(times.retry);
    retry_timer.async_wait([this](const boost::system::error_code& error) {
        retry_armed = false;
        if (error) return;
        bool ok = true;
        if (failure == Failure::start) {
            ok = retry_restart();
        } else if (failure == Failure::write) {
            ok = write_files();
            if (ok) recover();
        } else if (failure == Failure::sync) {
            check_worker();
            // A sync failure lasts until a later worker sync succeeds; the retry only reads the
            // worker's news.
            ok = failure != Failure::sync;
        }
        if (!ok) schedule_retry();
    });
}

void Journal::check_worker() {
    // The exchange consumes the news, so each report is handled once.
    if (!sync_news.exchange(false)) return;
    const int error = sync_error.load();
    // Only while accepting, so a start or write failure is never replaced by a sync one.
    if (error != 0 && accepting()) {
        fail(Failure::sync, "sync '" + live.path + "'", error);
    } else if (error == 0 && failure == Failure::sync) {
        recover();
    }
}

void Journal::drop_next() {
    if (next.fd < 0) return;
    ::close(next.fd);
    ::unlink(next.path.c_str());
    next = File{};
}

bool Journal::begin_snapshot() {
    // During a switch the worker's task still uses `next`.
    if (switching) return false;
    // Records made before the fork go to the live journal only; the next one begins with its
    // header.
    write_pending();
    // The next journal takes whichever name the live one lacks: normally the ".new" name, the main
    // one after a switch whose last rename failed.
    next.path = live.path == main_path ? other_path() : main_path;
    next.fd = create(next.path);
    const std::string header = encode_journal_header(UNFINISHED_SNAPSHOT);
    if (next.fd < 0 || !pwrite_all(disk, next.fd, header, 0)) {
        // Tried again at every action until it works: said once a minute.
        const auto now = std::chrono::steady_clock::now();
        if (!next_error_logged || now - last_next_error >= ERROR_LOG_INTERVAL) {
            BOOST_LOG_TRIVIAL(error) << "[Journal] Unable to start the journal '" << next.path
                                     << "': " << std::strerror(errno) << "; the autosave waits";
            next_error_logged = true;
            last_next_error = now;
        }
        drop_next();
        return false;
    }
    next_error_logged = false;
    next.size = static_cast<off_t>(header.size());
    snapshot_running = true;
    return true;
}

void Journal::abandon_snapshot() {
    if (accepting()) write_pending();
    snapshot_running = false;
    if (!switching) drop_next();
}

void Journal::commit_snapshot(const SnapshotId& snapshot, const std::string& temp, const std::string& target,
                              std::function<void(bool saved)> done) {
    // Records made before the fork belong to the journal being replaced; those made since
    // are in the next one already.
    if (accepting()) write_pending();
    snapshot_running = false;
    const std::string header = encode_journal_header(snapshot);
    // The real snapshot ID is written over the unfinished header at offset 0.
    if (next.fd < 0 || !pwrite_all(disk, next.fd, header, 0)) {
        BOOST_LOG_TRIVIAL(error) << "[Journal] Unable to finish the journal '" << next.path << "': "
                                 << std::strerror(next.fd < 0 ? EBADF : errno)
                                 << "; the background save is dropped and '" << live.path << "' goes on";
        drop_next();
        ::unlink(temp.c_str());
        done(false);
        return;
    }
    // Holds off begin_snapshot() and makes the destructor keep `next`, until handle_switch() runs
    // on the loop.
    switching = true;
    // The order keeps one journal that follows the save in place at every moment: the
    // next journal is durable before the save replaces the one the live journal follows.
    post([this, fd = next.fd, next_path = next.path, temp, target, done = std::move(done)]() mutable {
        int error = 0;
        std::string what;
        bool saved = false;
        bool renamed = false;
        // Order: next journal durable, save renamed into place, folder synced; only then does
        // `sync_fd` move to the next journal, dirty so records written meanwhile get synced, and
        // that journal takes the main name.
        if (disk.fdatasync(fd) != 0) {
            error = errno;
            what = "sync '" + next_path + "'";
        } else if (disk.rename(temp.c_str(), target.c_str()) != 0) {
            error = errno;
            what = "rename '" + temp + "' to '" + target + "'";
        } else {
            saved = true;
            sync_directory_of(disk, target);
            {
                std::lock_guard lock(mutex);
                sync_fd = fd;
                dirty = true;
            }
            // If this rename fails, the save is still in place and the next journal follows it
            // under the other name.
            if (disk.rename(next_path.c_str(), main_path.c_str()) == 0) {
                renamed = true;
                sync_directory_of(disk, main_path);
            } else {
                error = errno;
                what = "rename '" + next_path + "' to '" + main_path + "'";
            }
        }
        // The temporary file goes only when the save never reached its target.
        if (!saved) ::unlink(temp.c_str());
        boost::asio::post(loop, [this, saved, renamed, error, what, done = std::move(done)] {
            handle_switch(saved, renamed, error, what);
            // handle_switch() runs first, so `done` finds the next journal already live.
            done(saved);
        });
    });
}

void Journal::handle_switch(bool saved, bool renamed, int error, const std::string& what) {
    switching = false;
    if (!saved) {
        BOOST_LOG_TRIVIAL(error) << "[Journal] Unable to " << what << ": " << std::strerror(error)
                                 << "; the background save is dropped and '" << live.path << "' goes on";
        drop_next();
        return;
    }
    // The worker closes the replaced journal after any task queued before this.
    close_later(live.fd);
    live = next;
    next = File{};
    if (renamed) {
        live.path = main_path;
    } else {
        BOOST_LOG_TRIVIAL(error) << "[Journal] Unable to " << what << ": " << std::strerror(error)
                                 << "; records go on in '" << live.path << "'";
    }
}

}  // namespace yv
