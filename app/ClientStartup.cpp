#include "ClientStartup.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "Argparse.h"
#include "Client.h"
#include "Config.h"
#include "CursesGui.h"
#include "CursesSetupTeardown.h"
#include "ImageSaver.h"
#include "NetworkGame.h"
#include "ReconnectNotice.h"
#include "SecretStore.h"

namespace yv {

using message::MessageWrapper;

namespace {

// About 2.5 MB of chunks: the area of the largest view many times over.
constexpr size_t DEFAULT_CLIENT_CHUNKS = 8192;

}  // namespace

// Builds the client's parts on one event loop, wires them together and runs the
// interface until the player quits. An error raised on the loop (an unknown host, a host
// that refuses, a lost server) unwinds through here: the curses teardown restores the
// terminal before the caller prints the error.
void startClient() {
    if (!config.contains("host")) {
        std::cerr << "Client requested, but no host passed. Add --host <host> to your command line?" << std::endl;
        return;
    }
    // The same port the server would take, told before the terminal is taken.
    const std::string port = std::to_string(parse_port(config["port"].get<std::string>()));
    // Checked before curses touches anything: a client on a pipe would spin or spew
    // escape codes into it.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        throw std::runtime_error("The client needs a terminal: standard input and output must both be a terminal.");

    boost::asio::io_context io_service;
    // Set up before curses and gone after it, so that these signals always end the client
    // through the teardown. The error unwinds the loop like any other and exits with 1.
    boost::asio::signal_set stop_signals(io_service, SIGTERM, SIGHUP, SIGQUIT);
    stop_signals.async_wait([](const boost::system::error_code& ec, int sig) {
        if (ec) return;
        throw std::runtime_error(std::string("Stopped by signal SIG") + sigabbrev_np(sig) + ".");
    });
    CursesSetupTeardown cst;
    Client client(io_service);
    std::optional<SecretStore> secrets;
    if (const auto path = SecretStore::default_path())
        secrets.emplace(*path, config["host"].get<std::string>() + ":" + config["port"].get<std::string>());
    NetworkGame game(client, secrets ? &*secrets : nullptr);
    ImageSaver im(game);
    ImageSaver fetched_image(game.fetched_board());
    curses::CursesGui gui(io_service, game);
    // The countdown is told each second; the players' "last seen" ages with it.
    ReconnectNotice notice(io_service, [&gui](std::string_view text) {
        gui.show_status(text);
        if (gui.players.roster().unseen_since()) gui.sidebar_changed();
    });

    void (Gui::*nph_mwrper)(const MessageWrapper&) = &Gui::new_player_handler;
    Gui& frame = gui;

    gui.ev_square_open.connect([&game](int x, int y) { game.open_square_handler(x, y); });
    gui.ev_square_flag.connect([&game](int x, int y) { game.flag_square_handler(x, y); });
    gui.ev_cursor_move.connect([&game](int x, int y) { game.cursor_move_handler(x, y); });
    gui.ev_view_size.connect([&game](int width, int height) { game.set_view_size(width, height); });
    gui.ev_exit.connect([&io_service] { io_service.stop(); });
    gui.ev_save_image.connect([&im](const std::string& name) { im.save(name); });
    // Counted before the board stores it, while the copy it replaces is still there.
    client.event_map.connect(MessageWrapper::CHUNK_BYTES, [&gui](const MessageWrapper& m) { gui.chunk_arriving_handler(m); });
    client.event_map.connect(MessageWrapper::CHUNK_BYTES,
                             [&game](const MessageWrapper& m) { game.chunk_update_handler(m); });
    client.event_map.connect(MessageWrapper::CURSOR_MOVE, [&frame](const MessageWrapper& m) { frame.cursor_move_handler(m); });
    client.event_map.connect(MessageWrapper::PLAYER_JOIN,
                             [&frame, nph_mwrper](const MessageWrapper& m) { (frame.*nph_mwrper)(m); });
    client.event_map.connect(MessageWrapper::PLAYER_QUIT, [&frame](const MessageWrapper& m) { frame.player_quit_handler(m); });
    game.ev_board_update.connect([&frame] { frame.draw_board(); });
    // The players already here come with the whole WELCOME, which replaces the list.
    client.event_map.connect(MessageWrapper::WELCOME, [&gui](const MessageWrapper& m) { gui.welcome_handler(m); });
    client.event_map.connect(MessageWrapper::PLAYER_UPDATE,
                             [&gui](const MessageWrapper& m) { gui.player_update_handler(m); });
    game.ev_chunk_change.connect([&gui](const Coordinates& c, ChunkChange change) { gui.chunk_change_handler(c, change); });
    game.ev_mine_hit.connect([&gui](const message::MineHit& hit) { gui.mine_hit_handler(hit); });
    client.ev_notice.connect([&gui](const std::string& text) { gui.show_status(text); });

    // A lost connection keeps the board on screen and is tried again; the join after it
    // comes from wherever the cursor went meanwhile.
    game.set_player_name(config["name"].is_string() ? config["name"].get<std::string>() : "");
    game.set_join_position([&gui] { return gui.self_cursor.to_global(); });
    game.set_watcher(config.contains("watch") && config["watch"] == "true");
    game.ev_watch_notice.connect([&gui](const std::string& text) { gui.show_status(text); });
    game.set_chunk_cap(count_limit_setting("max_client_chunks", DEFAULT_CLIENT_CHUNKS));
    // First, so that what the loss cancels is told over the countdown it starts.
    client.ev_reconnect_wait.connect(boost::signals2::at_front, [&notice, &gui](const ReconnectWait& wait) {
        gui.players.lost();
        notice.waiting(wait);
    });
    // A peer that is no yarv server says so; the line stays when nothing more is tried.
    client.ev_not_yarv.connect([&notice](const std::string& line, bool retrying) {
        if (retrying) notice.tell(line);
        else notice.stopped(line);
    });
    client.ev_connected.connect([&notice] { notice.connected(); });
    game.ev_not_connected.connect([&notice] { notice.not_connected(); });
    game.ev_reconnected.connect([&notice] { notice.reconnected(); });

    // The chunk map shows the server's summaries of the chunks this client does not hold.
    gui.chunkview.summarised = [&game](const Coordinates& chunk) -> std::optional<ChunkState> {
        if (!game.served_by_area()) return std::nullopt;
        return game.summaries().state(chunk);
    };
    gui.unfinished_elsewhere = [&game] {
        return game.served_by_area() ? game.summaries().chunks_in(ChunkState::in_progress) : std::vector<Coordinates>();
    };
    gui.ev_map_window.connect([&game](int x, int y, int across, int down) {
        if (across > 0 && down > 0) game.show_map(Coordinates(x, y), across, down);
        else game.hide_map();
    });
    game.ev_summaries.connect([&frame] { frame.draw_board(); });

    // P: a client served by area fetches the whole board first; any other holds it already.
    gui.ev_export_board.connect([&game, &gui] {
        if (!game.served_by_area()) gui.save_png("board");
        else if (game.start_board_fetch()) gui.export_progress(0, 0);
    });
    gui.ev_cancel_export.connect([&game, &gui] {
        game.cancel_board_fetch();
        gui.export_ended();
        gui.show_status("Export cancelled");
    });
    game.ev_fetch_progress.connect([&game, &gui, &fetched_image](size_t got, int64_t total) {
        // The feed's start tells the board's size: one too large for an image is not fetched.
        if (got == 0 && total > 0) {
            try {
                fetched_image.check_room_for(static_cast<uint64_t>(total));
            } catch (const std::exception& e) {
                game.cancel_board_fetch();
                gui.export_ended();
                gui.show_status(std::string("Error: ") + e.what());
                return;
            }
        }
        gui.export_progress(got, total);
    });
    game.ev_fetch_done.connect([&game, &gui, &fetched_image] {
        gui.export_ended();
        gui.save_png("board", [&fetched_image](const std::string& name) { fetched_image.save(name); });
        game.drop_fetched_board();
    });
    game.ev_fetch_lost.connect([&gui, &notice] {
        gui.export_ended();
        notice.tell("Export cancelled: the connection to the server was lost");
    });

    // Chat: the prompt opens only where a line can go.
    gui.chat_log = &game.chat();
    gui.ev_chat_key.connect([&client, &game, &gui, &notice] {
        if (!client.is_connected()) notice.not_connected();
        else if (!game.chat_offered()) gui.show_status("This server has no chat");
        else gui.open_chat_prompt();
    });
    gui.ev_say.connect([&game](const std::string& text) { game.say(text); });
    game.ev_chat.connect([&gui](const ChatEntry& line, bool replayed) { gui.chat_line(line, replayed); });

    if (config["mouse"].is_boolean() && config["mouse"].get<bool>()) gui.enable_mouse();

    client.connect(config["host"].get<std::string>(), port);
    gui.start();
}

}  // namespace yv
