#include <unistd.h>

#include <iostream>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>

#include "yv/Client.h"
#include "yv/Config.h"
#include "yv/CursesGui.h"
#include "yv/CursesSetupTeardown.h"
#include "yv/ImageSaver.h"
#include "yv/NetworkGame.h"
#include "yv/Startup.h"

namespace yv {

using message::MessageWrapper;

// Builds the client's parts on one event loop, wires them together and runs the
// interface until the player quits. An error raised on the loop (an unknown host, a host
// that refuses, a lost server) unwinds through here: the curses teardown restores the
// terminal before the caller prints the error.
void startClient() {
    if (!config.contains("host")) {
        std::cerr << "Client requested, but no host passed. Add --host <host> to your command line?" << std::endl;
        return;
    }
    // Checked before curses touches anything: a client on a pipe would spin or spew
    // escape codes into it.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        throw std::runtime_error("The client needs a terminal: standard input and output must both be a terminal.");

    CursesSetupTeardown cst;
    boost::asio::io_context io_service;
    Client client(io_service);
    NetworkGame game(client);
    ImageSaver im(game);
    curses::CursesGui gui(io_service, game);

    void (Gui::*nph_mwrper)(const MessageWrapper&) = &Gui::new_player_handler;
    void (Gui::*nph_player)(const message::Player&) = &Gui::new_player_handler;
    Gui& frame = gui;

    gui.ev_square_open.connect([&game](int x, int y) { game.open_square_handler(x, y); });
    gui.ev_square_flag.connect([&game](int x, int y) { game.flag_square_handler(x, y); });
    gui.ev_cursor_move.connect([&game](int x, int y) { game.cursor_move_handler(x, y); });
    gui.ev_exit.connect([&io_service] { io_service.stop(); });
    gui.ev_save_image.connect([&im](const std::string& name) { im.save(name); });
    client.event_map.connect(MessageWrapper::CHUNK_BYTES,
                             [&game](const MessageWrapper& m) { game.chunk_update_handler(m); });
    client.event_map.connect(MessageWrapper::CURSOR_MOVE, [&frame](const MessageWrapper& m) { frame.cursor_move_handler(m); });
    client.event_map.connect(MessageWrapper::PLAYER_JOIN,
                             [&frame, nph_mwrper](const MessageWrapper& m) { (frame.*nph_mwrper)(m); });
    client.event_map.connect(MessageWrapper::PLAYER_QUIT, [&frame](const MessageWrapper& m) { frame.player_quit_handler(m); });
    game.ev_board_update.connect([&frame] { frame.draw_board(); });
    game.ev_new_player.connect([&frame, nph_player](const message::Player& p) { (frame.*nph_player)(p); });

    client.connect(config["host"].get<std::string>(), config["port"].get<std::string>());
    gui.start();
}

}  // namespace yv
