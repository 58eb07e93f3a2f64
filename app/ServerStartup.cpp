#include "ServerStartup.h"

#include <malloc.h>
#include <sys/resource.h>

#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/system/system_error.hpp>

#include "BackgroundSave.h"
#include "Config.h"
#include "Game.h"
#include "Journal.h"
#include "Logging.h"
#include "SafeRestart.h"
#include "ScoreTable.h"
#include "Server.h"
#include "WorldResume.h"
#include "WriteQueue.h"

namespace yv {
namespace {

// Reads the port as std::stoi would (white space, sign, digits; the rest ignored) and
// insists on a TCP port number.
int parse_port(const std::string& text) {
    long value = 0;
    try {
        value = std::stol(text);
    } catch (const std::invalid_argument&) {
        throw std::runtime_error("Invalid port \"" + text + "\": not a number");
    } catch (const std::out_of_range&) {
        value = -1;
    }
    if (value < 0 || value > 65535) throw std::runtime_error("Invalid port \"" + text + "\": not in 0..65535");
    return static_cast<int>(value);
}

// Every client holds a descriptor: allow as many as the system lets this process have.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        BOOST_LOG_TRIVIAL(warning) << "[yv] Unable to raise the descriptor limit to " << limit.rlim_max;
}

server::Server listen(boost::asio::io_context& ctx, Game& game, int port) {
    try {
        return server::Server(ctx, game, port);
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("Unable to listen on port " + std::to_string(port) + ": " + e.code().message());
    }
}

void serve(boost::asio::io_context& ctx, boost::asio::signal_set& signals, int port) {
    const std::string save_path = config["save_path"].get<std::string>();
    const std::string game_file = config["game"].get<std::string>();
    const bool journal_on = !config.contains("journal") || config["journal"].get<bool>();
    remove_stale_temp_files(save_path);
    Journal journal(save_path + ".journal", ctx);
    WorldResume world(game_file, save_path, journal.path());
    Game game = world.load();
    // Parsing a large save leaves freed memory scattered through the heap; hand it back
    // to the system before the server settles in for the long run.
    malloc_trim(0);
    server::Server server = listen(ctx, game, port);
    // Only now, and before anything is written: a server that never listened changes no
    // file, and a newer world is out of the way before this one could overwrite it.
    world.settle(game, journal);
    BOOST_LOG_TRIVIAL(info) << "[yv] This server saves the world to '" << save_path << "' (autosaves to '"
                            << save_path << ".autosave')";
    game.board.make_room_to_grow();
    game.on_saved = [&journal](const std::string&, const SnapshotId& content) { journal.restart(content, {}); };
    if (journal_on) {
        game.board.log_generated = true;
        // The records of one turn leave in one write, before any client hears of them.
        journal.write_per_turn();
        server.ev_chunks_changed.connect([&journal, &game] { journal.record(game.board, game.updated_chunks); });
        server.ev_score_changed.connect(
            [&journal](const std::string& name, const Score& score) { journal.record_score(name, score); });
        // A change the disk cannot keep is not made.
        journal.on_accepting([&server](bool accepting) { server.pause_changes(!accepting); });
        if (!journal.accepting()) server.pause_changes(true);
    }
    BeforeSocketWrites journal_and_log_first([&journal, journal_on] {
        if (journal_on) journal.write_pending();
        flush_log_lines();
    });
    game.save_on_destruct();
    BackgroundSaver background(ctx, game, journal);

    signals.async_wait([&server, &background, &journal](const boost::system::error_code& ec, int signal_number) {
        if (ec) return;
        BOOST_LOG_TRIVIAL(info) << "[yv] Received signal " << signal_number << ", stopping server";
        background.stop();
        journal.stop();
        server.stop();
    });
    BOOST_LOG_TRIVIAL(info) << "[Server] Listening on port " << server.port();
    server.start();
    background.stop();
    journal.stop();
    if (!game.final_save())
        throw std::runtime_error("Unable to save the world to '" + save_path + "' as the server stopped; '" +
                                 journal.live_path() + "' keeps the changes since the last save");
}

}  // namespace

void startServer() {
    const int port = parse_port(config["port"].get<std::string>());
    raise_descriptor_limit();
    boost::asio::io_context ctx;
    LogLinesPerTurn log_lines(ctx);
    // Outlives the game: a second signal during the final save is caught here instead of
    // ending the process half-way through writing.
    boost::asio::signal_set signals(ctx, SIGINT, SIGTERM);
    // A file grown past the size limit is a full disk to the writers, not the end.
    std::signal(SIGXFSZ, SIG_IGN);
    serve(ctx, signals, port);
    BOOST_LOG_TRIVIAL(info) << "[yv] Server stopped";
}

}  // namespace yv
