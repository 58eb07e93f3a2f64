#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "Game.h"
#include "Journal.h"
#include "Logging.h"

namespace yv {

// Writes the live game's autosaves in a forked child, so that play never waits for a
// save: the child holds the board as it was at the fork, writes it to a temporary file
// beside the autosave, syncs it, tells its content through a pipe and exits; the parent
// hears of the end through SIGCHLD on the event loop and hands the file to the journal,
// which puts it in place and starts over for the new snapshot.
class BackgroundSaver {
public:
    // `log` has its waiting lines written before each fork, so that the child, which
    // never runs the loop, cannot write them a second time.
    BackgroundSaver(boost::asio::io_context& ctx, Game& game, Journal& journal, LogSink log = {});
    ~BackgroundSaver();
    BackgroundSaver(const BackgroundSaver&) = delete;
    BackgroundSaver& operator=(const BackgroundSaver&) = delete;

    // Before the final save: a background save still running is killed and its
    // temporary file removed (the final save holds everything it would have).
    void stop();
    bool running() const { return child > 0; }

    // Starts the autosave to `path`: in a child, or on the loop when no child can be
    // made. False when it cannot start yet (the journal is still switching to the last
    // snapshot): the autosave should be tried again after a later action.
    bool start_save(const std::string& path);
    // Starts the game's due autosave, if there is one.
    void start_due_autosave();

private:
    void save_on_loop(const std::string& path);
    void start_wait();
    void handle_child_signal(const boost::system::error_code& error);
    void child_ended(int status);
    std::string read_report();

    boost::asio::signal_set child_signals;
    Game& game;
    Journal& journal;
    LogSink log;
    pid_t child = -1;
    int report_fd = -1;
    std::string child_path;
    std::chrono::steady_clock::time_point started;
};

}  // namespace yv
