#pragma once

#include <string>

#include <boost/asio/io_context.hpp>

#include "BackgroundSave.h"
#include "Game.h"
#include "Journal.h"
#include "Logging.h"
#include "Server.h"
#include "WorldResume.h"

namespace yv::server {

// The running server: resumes the newest world, serves it on a port, journals every change
// and saves in the background. Its parts are members in the order they are built and in
// the reverse order they go: the journal outlives the game it records, the game the
// server that plays it, and the server the saver that forks it.
class ServerApp {
public:
    // Loads the world and listens on `port` (0: any free port); throws std::runtime_error
    // saying what failed and where. `log` is the process's log sink.
    ServerApp(boost::asio::io_context& loop, LogSink log, int port);
    ServerApp(const ServerApp&) = delete;
    ServerApp& operator=(const ServerApp&) = delete;

    // Runs the loop until stop(), then saves the world; throws when that save fails.
    void run();
    // Stops serving (from a signal handler on the loop).
    void stop();

    unsigned short port() const { return server.port(); }

private:
    void before_socket_writes();
    void after_action();

    LogSink log;
    LogLinesPerTurn log_lines;
    const std::string save_path;
    const bool journal_on;
    Journal journal;
    WorldResume world;
    Game game;
    Server server;
    BackgroundSaver background;
};

}  // namespace yv::server
