#include <malloc.h>
#include <sys/resource.h>

#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/system/system_error.hpp>

#include "yv/BackgroundSave.h"
#include "yv/Config.h"
#include "yv/Game.h"
#include "yv/Journal.h"
#include "yv/JournalReplay.h"
#include "yv/Logging.h"
#include "yv/SafeRestart.h"
#include "yv/SaveLoad.h"
#include "yv/ScoreTable.h"
#include "yv/Server.h"
#include "yv/Startup.h"
#include "yv/WriteQueue.h"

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
    remove_stale_temp_files(save_path);
    // Outlives the game, whose final save restarts it.
    Journal journal(save_path + ".journal");
    std::optional<Game> maybeGame = Loader::loadGame(game_file);
    const std::optional<SnapshotId> loaded = maybeGame ? SnapshotId::of_file(game_file) : std::nullopt;
    Game game = maybeGame ? std::move(*maybeGame) : Game();
    // A new board starts a new table.
    if (maybeGame) game.scores = ScoreTable::load(score_file_of(game_file));
    // Parsing a large save leaves freed memory scattered through the heap; hand it back
    // to the system before the server settles in for the long run.
    malloc_trim(0);
    server::Server server = listen(ctx, game, port);
    // Nothing is written before any newer board is out of the way.
    replay_journals(game, game_file, loaded, move_newer_boards_aside(save_path, game_file, loaded), journal);
    game.board.make_room_to_grow();
    game.on_saved = [&journal, &game](const std::string& path) {
        if (auto snapshot = SnapshotId::of_file(path)) journal.restart(*snapshot, game.board, {});
    };
    const bool journal_on = !config.contains("journal") || config["journal"].get<bool>();
    if (journal_on) {
        game.board.log_generated = true;
        // The records of one turn leave in one write, before any client hears of them.
        journal.write_per_turn(ctx);
        server.ev_chunks_changed.connect([&journal, &game] { journal.record(game.board, game.updated_chunks); });
    }
    BeforeSocketWrites journal_and_log_first([&journal, journal_on] {
        if (journal_on) journal.write_pending();
        flush_log_lines();
    });
    // Only now: a server that never listened must not write over the loaded save.
    game.save_on_destruct();
    BackgroundSaver background(ctx, game, journal);

    signals.async_wait([&server, &background](const boost::system::error_code& ec, int signal_number) {
        if (ec) return;
        BOOST_LOG_TRIVIAL(info) << "[yv] Received signal " << signal_number << ", stopping server";
        background.stop();
        server.stop();
    });
    BOOST_LOG_TRIVIAL(info) << "[Server] Listening on port " << server.port();
    server.start();
    // Leaving ends a background save, destroys the server, then the game, which saves
    // itself to "save_path" and restarts the journal.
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
    serve(ctx, signals, port);
    BOOST_LOG_TRIVIAL(info) << "[yv] Server stopped";
}

}  // namespace yv
