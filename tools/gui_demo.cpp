// The curses interface on a board from memory, without a server: for looking at the
// screen (for example in tmux). It plays by a few rules of its own only so that keys
// show something: space opens the square under the cursor, f flags or unflags it.
//
//   gui_demo [--players N]

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>

#include "yarv.pb.h"
#include "Board.h"
#include "CursesGui.h"
#include "CursesSetupTeardown.h"
#include "Utils.h"

namespace {

using yv::Board;
using yv::Coordinates;
using yv::Square;
using yv::SquareState;

// Chunks -2..1 in both directions, mines at a fixed seed so every run looks the same.
void fill(Board& board) {
    std::mt19937 random(1);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int cx = -2; cx <= 1; ++cx)
        for (int cy = -2; cy <= 1; ++cy) {
            yv::Chunk chunk;
            for (auto& row : chunk.chunk)
                for (auto& square : row) square.is_mine = percent(random) < 15;
            board.add_chunk(Coordinates(cx, cy), chunk);
        }
    for (int x = -32; x < 32; ++x)
        for (int y = -32; y < 32; ++y) {
            int mines = 0;
            yv::utils::for_around_inline(x, y, [&](int nx, int ny) { mines += board.get(nx, ny).is_mine; });
            board.get(x, y).number = static_cast<uint8_t>(mines - board.get(x, y).is_mine);
        }
    // Chunk (0, 0) finished, chunk (-1, 0) in progress, one mine opened, one square
    // marked as having too many flags around it.
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 16; ++y) {
            Square& s = board.get(x, y);
            s.state = s.is_mine ? SquareState::FLAGGED : SquareState::OPENED;
        }
    for (int x = -6; x < 0; ++x)
        for (int y = 2; y < 7; ++y) board.get(x, y).state = board.get(x, y).is_mine ? SquareState::FLAGGED : SquareState::OPENED;
    board.get(-5, -5).is_mine = true;
    board.get(-5, -5).state = SquareState::OPENED;
    board.get(3, 3).overflag = true;
}

yv::message::Player player(int id, int x, int y) {
    yv::message::Player p;
    p.set_id(id);
    p.set_x(x);
    p.set_y(y);
    return p;
}

int run(int argc, char** argv) {
    int extra_players = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--players") == 0 && i + 1 < argc)
            extra_players = std::atoi(argv[++i]);
        else
            throw std::runtime_error(std::string("unknown argument '") + argv[i] + "'; usage: gui_demo [--players N]");
    }

    yv::CursesSetupTeardown cst;
    boost::asio::io_context io_service;
    Board board{yv::ChunkGenerator(0, 0)};
    board.set_client_mode(true);
    fill(board);
    yv::curses::CursesGui gui(io_service, board);

    gui.ev_exit.connect([&] { io_service.stop(); });
    gui.ev_square_open.connect([&](int x, int y) {
        if (board.get(x, y).state == SquareState::CLOSED) board.get(x, y).state = SquareState::OPENED;
        gui.draw_board();
    });
    gui.ev_square_flag.connect([&](int x, int y) {
        Square& s = board.get(x, y);
        if (s.state != SquareState::OPENED) s.state = s.state == SquareState::FLAGGED ? SquareState::CLOSED : SquareState::FLAGGED;
        gui.draw_board();
    });
    gui.ev_save_image.connect([](const std::string&) { throw std::runtime_error("this demonstration writes no images"); });

    gui.new_player_handler(player(255, 3, -2));
    gui.new_player_handler(player(-1, -4, 5));
    for (int i = 0; i < extra_players; ++i) gui.new_player_handler(player(1000 + i, i, -i));

    gui.start();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "gui_demo: " << e.what() << std::endl;
        return 1;
    }
}
