#include "BackgroundSave.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>

#include <boost/log/core/core.hpp>

#include "Logging.h"
#include "SaveFiles.h"
#include "Saver.h"
#include "Utils.h"

namespace yv {

namespace {

std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

void write_report(int fd, const std::string& text) {
    // Shorter than PIPE_BUF, so it arrives whole.
    const std::string line = text.substr(0, 400);
    if (::write(fd, line.data(), line.size()) < 0) {
    }
}

// The child: nothing of the parent may run here but the writer.
[[noreturn]] void run_child(const Game& game, const std::string& path, int report, pid_t parent) {
    // Sockets, the journal and the log stay the parent's alone: a client the server drops
    // must see its connection end now, not when this save does.
    if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
    ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
    // The log's descriptors are gone, and a number the writer reuses must never take a
    // log line.
    boost::log::core::get()->set_logging_enabled(false);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGCHLD, SIG_DFL);
    // A save outliving a killed server could be put in place after the next server
    // started; it dies with the server instead and leaves a stale temp file.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    // Play comes first: the save takes what the server leaves of the CPU and the disk.
    if (::nice(10) == -1) {
    }
    ::syscall(SYS_ioprio_set, 1 /* IOPRIO_WHO_PROCESS */, 0, (2 << 13) | 7 /* best effort, lowest */);
    bool saved = false;
    try {
        // The scores as they were at the fork, first: the journal makes a newer score file
        // whole with an older board, not the other way round.
        if (!game.scores.empty()) Saver::save_scores(game.scores, score_file_of(path));
        SnapshotId id;
        std::string error;
        saved = Saver::write_snapshot(game, temp_file_of(path, ::getpid()), id, error);
        std::ostringstream report_text;
        if (saved)
            report_text << "ok " << id.size << " " << id.checksum;
        else
            report_text << "error " << error;
        write_report(report, report_text.str());
    } catch (const std::exception& e) {
        write_report(report, std::string("error ") + e.what());
    } catch (...) {
    }
    ::_exit(saved ? 0 : 1);
}

}  // namespace

BackgroundSaver::BackgroundSaver(boost::asio::io_context& ctx, Game& game, Journal& journal, LogSink log)
    : child_signals(ctx, SIGCHLD), game(game), journal(journal), log(std::move(log)) {
    start_wait();
}

BackgroundSaver::~BackgroundSaver() {
    stop();
}

void BackgroundSaver::start_due_autosave() {
    const std::string path = game.autosave_due();
    if (!path.empty() && start_save(path)) game.autosave_started();
}

void BackgroundSaver::save_on_loop(const std::string& path) {
    journal.abandon_snapshot();
    SnapshotId content;
    if (game.save_game(path, &content)) journal.restart(content, {});
}

void BackgroundSaver::start_wait() {
    child_signals.async_wait([this](const boost::system::error_code& error, int) { handle_child_signal(error); });
}

bool BackgroundSaver::start_save(const std::string& path) {
    if (running()) {
        BOOST_LOG_TRIVIAL(warning) << "[Saver] The background save to '" << child_path
                                   << "' is still running; this autosave is skipped";
        return true;
    }
    if (!journal.begin_snapshot()) return false;
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        BOOST_LOG_TRIVIAL(warning) << "[Saver] Unable to start a background save (" << std::strerror(errno)
                                   << "); saving on the event loop instead";
        save_on_loop(path);
        return true;
    }
    const pid_t parent = ::getpid();
    // After the fork every first write to a page the child still shares copies it, and
    // on a virtual machine such a fault costs a TLB flush. Free heap memory handed back
    // now costs no copy when malloc takes it again.
    malloc_trim(0);
    // The board keeps this room as it grows; only a board changed behind its back needs
    // the rehash here.
    game.board.make_room_to_grow();
    // Lines still waiting for the end of this turn would be written by both processes.
    log.flush();
    const pid_t pid = ::fork();
    if (pid == 0) run_child(game, path, pipe_ends[1], parent);
    ::close(pipe_ends[1]);
    if (pid < 0) {
        ::close(pipe_ends[0]);
        BOOST_LOG_TRIVIAL(warning) << "[Saver] Unable to start a background save (" << std::strerror(errno)
                                   << "); saving on the event loop instead";
        save_on_loop(path);
        return true;
    }
    child = pid;
    report_fd = pipe_ends[0];
    child_path = path;
    started = std::chrono::steady_clock::now();
    BOOST_LOG_TRIVIAL(info) << "[Saver] Background save to '" << path << "' started (process " << pid << ")";
    return true;
}

void BackgroundSaver::handle_child_signal(const boost::system::error_code& error) {
    if (error) return;
    if (child > 0) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) child_ended(status);
    }
    start_wait();
}

// What the child said before it exited; it has exited, so this never waits.
std::string BackgroundSaver::read_report() {
    std::string text;
    // A failed read keeps what arrived before it; a report cut short reads as a failed save.
    utils::read_all(report_fd, text);
    ::close(report_fd);
    report_fd = -1;
    return text;
}

void BackgroundSaver::child_ended(int status) {
    const pid_t pid = child;
    child = -1;
    const std::string report = read_report();
    const std::string temp = temp_file_of(child_path, pid);
    std::istringstream words(report);
    std::string verdict;
    SnapshotId id;
    words >> verdict;
    const bool written = WIFEXITED(status) && WEXITSTATUS(status) == 0 && verdict == "ok" &&
                         static_cast<bool>(words >> id.size >> id.checksum);
    if (!written) {
        std::string reason = describe_status(status);
        if (verdict == "error") reason = report.substr(6) + ", " + reason;
        BOOST_LOG_TRIVIAL(error) << "[Saver] Background save to '" << child_path << "' failed (" << reason
                                 << "); the journal keeps every change";
        journal.abandon_snapshot();
        ::unlink(temp.c_str());
        return;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    journal.commit_snapshot(id, temp, child_path, [path = child_path, ms](bool saved) {
        if (saved) BOOST_LOG_TRIVIAL(info) << "[Saver] Background save to '" << path << "' finished in " << ms << " ms";
    });
}

void BackgroundSaver::stop() {
    if (child <= 0) return;
    const pid_t pid = child;
    child = -1;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (report_fd >= 0) ::close(report_fd);
    report_fd = -1;
    ::unlink(temp_file_of(child_path, pid).c_str());
    ::unlink(temp_file_of(score_file_of(child_path), pid).c_str());
    journal.abandon_snapshot();
    BOOST_LOG_TRIVIAL(info) << "[Saver] Stopped the background save to '" << child_path << "' (process " << pid
                            << ") for the final save";
}

}  // namespace yv
