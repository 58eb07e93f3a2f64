#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "Game.h"
#include "Journal.h"

namespace yv {

// Writes the live game's autosaves in a forked child, so that play never waits for a
// save: the child holds the board as it was at the fork, writes it to a temporary file
// beside the autosave, syncs it, tells its content through a pipe and exits; the parent
// hears of the end through SIGCHLD on the event loop and hands the file to the journal,
// which puts it in place and starts over for the new snapshot.
class BackgroundSaver {
public:
    // Takes over the game's autosaves.
    BackgroundSaver(boost::asio::io_context& ctx, Game& game, Journal& journal);
    ~BackgroundSaver();
    BackgroundSaver(const BackgroundSaver&) = delete;
    BackgroundSaver& operator=(const BackgroundSaver&) = delete;

    // Before the final save: a background save still running is killed and its
    // temporary file removed (the final save holds everything it would have).
    void stop();
    bool running() const { return child > 0; }

private:
    bool start_save(const std::string& path);
    void start_wait();
    void handle_child_signal(const boost::system::error_code& error);
    void child_ended(int status);
    std::string read_report();

    boost::asio::signal_set child_signals;
    Game& game;
    Journal& journal;
    pid_t child = -1;
    int report_fd = -1;
    std::string child_path;
    std::chrono::steady_clock::time_point started;
};

}  // namespace yv
