#include "yv/BackgroundSave.h"

#include <malloc.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "yv/Logging.h"
#include "yv/SaveLoad.h"

namespace yv {

namespace {

std::string temp_file_of(const std::string& path, pid_t pid) {
    return path + "." + std::to_string(pid) + ".tmp";
}

std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace

BackgroundSaver::BackgroundSaver(boost::asio::io_context& ctx, Game& game, Journal& journal)
    : child_signals(ctx, SIGCHLD), game(game), journal(journal) {
    game.autosave_runner = [this](const std::string& path) { start_save(path); };
    start_wait();
}

BackgroundSaver::~BackgroundSaver() {
    stop();
    game.autosave_runner = nullptr;
}

void BackgroundSaver::start_wait() {
    child_signals.async_wait([this](const boost::system::error_code& error, int) { handle_child_signal(error); });
}

void BackgroundSaver::start_save(const std::string& path) {
    if (running()) {
        BOOST_LOG_TRIVIAL(warning) << "[Saver] The background save to '" << child_path
                                   << "' is still running; this autosave is skipped";
        return;
    }
    journal.begin_snapshot();
    const pid_t parent = ::getpid();
    // After the fork every first write to a page the child still shares copies it, and
    // on a virtual machine such a fault costs a TLB flush. Free heap memory handed back
    // now costs no copy when malloc takes it again.
    malloc_trim(0);
    // The board keeps this room as it grows; only a board changed behind its back needs
    // the rehash here.
    game.board.make_room_to_grow();
    // Lines still waiting for the end of this turn would be written by both processes.
    flush_log_lines();
    const pid_t pid = ::fork();
    if (pid < 0) {
        BOOST_LOG_TRIVIAL(warning) << "[Saver] Unable to start a background save (" << std::strerror(errno)
                                   << "); saving on the event loop instead";
        journal.abandon_snapshot();
        game.save_game(path);
        return;
    }
    if (pid == 0) {
        // The child: the parent's signal handling is not ours, and nothing of the
        // parent may run here but the writer.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGCHLD, SIG_DFL);
        write_log_lines_at_once();
        // A save outliving a killed server could put its file in place after the next
        // server started; it dies with the server instead and leaves a stale temp file.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        // Play comes first: the save takes what the server leaves of the CPU and the disk.
        if (::nice(10) == -1) {
        }
        ::syscall(SYS_ioprio_set, 1 /* IOPRIO_WHO_PROCESS */, 0, (2 << 13) | 7 /* best effort, lowest */);
        bool saved = false;
        try {
            saved = Saver::saveGame(game, path);
            // The scores as they were at the fork, beside the board of that moment.
            if (!game.scores.empty()) Saver::saveScores(game.scores, score_file_of(path));
        } catch (...) {
        }
        ::_exit(saved ? 0 : 1);
    }
    child = pid;
    child_path = path;
    started = std::chrono::steady_clock::now();
    BOOST_LOG_TRIVIAL(info) << "[Saver] Background save to '" << path << "' started (process " << pid << ")";
}

void BackgroundSaver::handle_child_signal(const boost::system::error_code& error) {
    if (error) return;
    if (child > 0) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) child_ended(status);
    }
    start_wait();
}

void BackgroundSaver::child_ended(int status) {
    const pid_t pid = child;
    child = -1;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    const auto snapshot = SnapshotId::of_file(child_path);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && snapshot) {
        BOOST_LOG_TRIVIAL(info) << "[Saver] Background save to '" << child_path << "' finished in " << ms << " ms";
        journal.finish_snapshot(*snapshot);
        return;
    }
    BOOST_LOG_TRIVIAL(error) << "[Saver] Background save to '" << child_path << "' failed ("
                             << describe_status(status) << "); the journal keeps every change";
    journal.abandon_snapshot();
    ::unlink(temp_file_of(child_path, pid).c_str());
}

void BackgroundSaver::stop() {
    if (child <= 0) return;
    const pid_t pid = child;
    child = -1;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::unlink(temp_file_of(child_path, pid).c_str());
    ::unlink(temp_file_of(score_file_of(child_path), pid).c_str());
    journal.abandon_snapshot();
    BOOST_LOG_TRIVIAL(info) << "[Saver] Stopped the background save to '" << child_path << "' (process " << pid
                            << ") for the final save";
}

}  // namespace yv
