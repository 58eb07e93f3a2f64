#include "ServerApp.h"

#include <malloc.h>

#include <stdexcept>

#include <boost/system/system_error.hpp>

#include "Config.h"
#include "SafeRestart.h"

namespace yv::server {
namespace {

// Where the world is saved, once the temporary files of saves that never finished there
// are gone.
std::string save_path_cleaned() {
    const std::string path = config["save_path"].get<std::string>();
    remove_stale_temp_files(path);
    return path;
}

Game resume(WorldResume& world) {
    Game game = world.load();
    // Parsing a large save leaves freed memory scattered through the heap; hand it back
    // to the system before the server settles in for the long run.
    malloc_trim(0);
    return game;
}

Server listen(boost::asio::io_context& loop, Game& game, int port, std::function<void()> before_socket_writes) {
    try {
        return Server(loop, game, port, std::move(before_socket_writes));
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("Unable to listen on port " + std::to_string(port) + ": " + e.code().message());
    }
}

}  // namespace

ServerApp::ServerApp(boost::asio::io_context& loop, LogSink log_sink, int port)
    : log(std::move(log_sink)),
      log_lines(log, loop),
      save_path(save_path_cleaned()),
      journal_on(!config.contains("journal") || config["journal"].get<bool>()),
      journal(save_path + ".journal", loop),
      world(config["game"].get<std::string>(), save_path, journal.path()),
      game(resume(world)),
      server(listen(loop, game, port, [this] { before_socket_writes(); })),
      background(loop, game, journal, log) {
    // Only now, and before anything is written: a server that never listened changes no
    // file, and a newer world is out of the way before this one could overwrite it.
    world.settle(game, journal);
    BOOST_LOG_TRIVIAL(info) << "[yv] This server saves the world to '" << save_path << "' (autosaves to '"
                            << save_path << ".autosave')";
    game.board.make_room_to_grow();
    game.save_on_destruct();
    game.defer_autosaves();
    server.ev_chunks_changed.connect([this] { after_action(); });
    if (journal_on) {
        // The records of one turn leave in one write, before any client hears of them.
        journal.write_per_turn();
        server.ev_score_changed.connect(
            [this](const std::string& name, const Score& score) { journal.record_score(name, score); });
        // A change the disk cannot keep is not made.
        journal.on_accepting([this](bool accepting) { server.pause_changes(!accepting); });
        if (!journal.accepting()) server.pause_changes(true);
    }
}

void ServerApp::before_socket_writes() {
    if (journal_on) journal.write_pending();
    log_lines.flush();
}

// The action's changes are recorded before a save it made due takes the board: the
// snapshot then holds everything the journal it replaces held.
void ServerApp::after_action() {
    if (journal_on) journal.record(game.board, game.updated_chunks, game.generated_chunks);
    background.start_due_autosave();
}

void ServerApp::run() {
    BOOST_LOG_TRIVIAL(info) << "[Server] Listening on port " << server.port();
    server.start();
    background.stop();
    journal.stop();
    SnapshotId content;
    if (!game.final_save(&content))
        throw std::runtime_error("Unable to save the world to '" + save_path + "' as the server stopped; '" +
                                 journal.live_path() + "' keeps the changes since the last save");
    journal.restart(content, {});
}

void ServerApp::stop() {
    background.stop();
    journal.stop();
    server.stop();
}

}  // namespace yv::server
