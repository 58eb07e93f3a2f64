#pragma once

#include <optional>
#include <string_view>

#include <boost/signals2/signal.hpp>

#include "ChunkSquareSource.h"
#include "Cursor.h"

namespace yv {

namespace message {
class MessageWrapper;
class Player;
}  // namespace message

// The client's screen and keyboard: it shows a square source, keeps this client's cursor
// and turns the player's actions into events for whoever owns the board.
class Gui {
public:
    explicit Gui(ChunkSquareSource& squareSource) : squareSource(squareSource) {}

    virtual void handle_input(int ch) = 0;
    virtual void handle_command_input(std::string_view) {}
    virtual const ChunkSquareSource& get_squaresource() { return squareSource; }
    virtual const CursorData& get_cursor() { return self_cursor; }
    virtual void display_command(std::string_view) {}
    virtual void display_command(std::string_view, std::optional<int>) {}
    virtual void cursor_move_handler(const message::MessageWrapper& mwpr) = 0;
    virtual void player_quit_handler(const message::MessageWrapper& mwpr) = 0;
    // A join announced by the server: the player travels in the wrapper's `player` field.
    virtual void new_player_handler(const message::MessageWrapper& mwpr);
    virtual void new_player_handler(const message::Player& player) = 0;
    virtual void draw_board() = 0;
    virtual void draw() = 0;
    virtual void handle_resize() {}
    virtual void start() = 0;
    // Tells the player about an event on the bottom line for a few seconds.
    virtual void show_status(std::string_view) {}

    ChunkSquareSource& squareSource;
    CursorData self_cursor;
    SquareEvent ev_square_open;
    SquareEvent ev_square_flag;
    SquareEvent ev_cursor_move;
    boost::signals2::signal<void()> ev_exit;

protected:
    ~Gui() = default;
};

}  // namespace yv
