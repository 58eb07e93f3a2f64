#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "BoardProgress.h"
#include "BoardView.h"
#include "ChatArea.h"
#include "ChunkChange.h"
#include "ChunkView.h"
#include "Gui.h"
#include "HelpOverlay.h"
#include "LineEditor.h"
#include "PlayerPresenter.h"
#include "StatsBox.h"
#include "StatusLine.h"
#include "Window.h"

namespace yv::message {
class MineHit;
}  // namespace yv::message

namespace yv::curses {

// The full-screen frame: the board area, the sidebar and the message line, the keyboard
// and the mouse read on the event loop, and the switch between the board and the chunk
// map. The other players are its presenter's; it passes their messages on.
class CursesGui : public Gui {
public:
    CursesGui(boost::asio::io_context& io_service, ChunkSquareSource& squareSource);
    ~CursesGui();

    void start() override;
    void draw() override;
    void handle_input(int ch) override;
    void handle_input();
    void handle_resize() override;
    // Marks the board for redrawing; updates that arrive together are drawn once, and
    // always before the next key is handled.
    void draw_board() override;
    void maybe_draw_sidebar();
    // Marks the sidebar for redrawing (the players' "last seen" ages as time passes).
    void sidebar_changed();
    void switch_views();
    void save_png(std::string filename);
    // The same, written by `write` (given the file name) instead of ev_save_image.
    void save_png(std::string filename, const std::function<void(const std::string&)>& write);
    // The whole board is being fetched for an image: shows how far it got, and takes Esc
    // and P to cancel it until export_ended().
    void export_progress(size_t got, int64_t total);
    void export_ended() { exporting = false; }
    bool exporting_board() const { return exporting; }
    // Draws at once whatever is marked for redrawing.
    void redraw();

    void show_status(std::string_view text) override;
    // The same, written with the next drawing.
    void show_status_soon(std::string_view text);
    // Mouse clicks and the wheel reach the views from now on.
    void enable_mouse();
    // Tells the player when a mine reset a chunk, or a chunk in sight was cleared.
    void chunk_change_handler(const Coordinates& chunk, ChunkChange change);
    // Tells who set off a mine, and where.
    void mine_hit_handler(const message::MineHit& hit);

    // The server's player messages, for the presenter.
    void new_player_handler(const message::MessageWrapper& mwpr) override { players.joined(mwpr); }
    void new_player_handler(const message::Player& player) override { players.add(player); }
    void cursor_move_handler(const message::MessageWrapper& mwpr) override;
    void player_quit_handler(const message::MessageWrapper& mwpr) override;
    void welcome_handler(const message::MessageWrapper& mwpr);
    void player_update_handler(const message::MessageWrapper& mwpr) { players.update(mwpr); }
    // A chunk is about to be stored in the board: counts it for the progress shown.
    void chunk_arriving_handler(const message::MessageWrapper& mwpr);
    // Moves the cursor and the view to the next (+1) or previous (-1) player's cursor.
    void go_to_player(int direction);
    // The same, to the nearest chunk in progress, or where the last mine went off.
    void go_to_unfinished();
    void go_to_explosion();
    // Where given: the chunks in progress known only from the server's summaries.
    std::function<std::vector<Coordinates>()> unfinished_elsewhere;
    // F: follows the player picked with n/N, else the next one: the view keeps their
    // cursor in sight until this player moves, picks another, or they leave.
    void follow_player();
    std::optional<int> followed() const { return following; }
    // The first WELCOME of this run with a place kept for our name: the cursor goes back
    // there (the others see it) and the view centres on it. Later ones, after a lost
    // connection, leave the cursor where it went meanwhile.
    void back_to_place(const message::MessageWrapper& mwpr);

    // The chat prompt on the status row ("Say: "): every key goes to it until Enter
    // (ev_say, unless nothing was typed) or Esc.
    void open_chat_prompt();
    bool chat_prompt_open() const { return status.prompting(); }
    // A chat line was added to *chat_log: shown in the chat area, or on the status line
    // while the area is out of sight (not for the lines said before we joined).
    void chat_line(const ChatEntry& line, bool replayed);
    // Whether the chat area is on the screen now.
    bool chat_area_shown() const;
    // The lines the chat area shows; none without it.
    const ChatLog* chat_log = nullptr;
    // m: the owner opens the prompt, or says why not.
    boost::signals2::signal<void()> ev_chat_key;
    boost::signals2::signal<void(const std::string&)> ev_say;

    Window main;
    Window sidebar;
    Window command;
    boost::asio::posix::stream_descriptor in;
    boost::asio::io_context& io_service;
    PlayerPresenter players;
    // The presenter's, as the views draw them.
    CursorMap& cursors;
    bool chunk_view_enabled = false;
    bool sidebar_visible = true;
    BoardView boardview;
    ChunkView chunkview;
    View* current_view;
    int width = 0;
    int height = 0;
    bool border_enabled = false;
    bool command_mode = false;
    std::stringstream command_buffer;
    boost::signals2::signal<void(std::string)> ev_save_image;
    // The board view's size in squares after every new layout, before the cursor is
    // centred in it.
    boost::signals2::signal<void(int, int)> ev_view_size;
    // The chunk map was drawn showing `across` x `down` chunks from (x, y) on; 0 chunks
    // when it is left.
    boost::signals2::signal<void(int x, int y, int across, int down)> ev_map_window;
    // P: an image of the whole board, and its cancellation (Esc or P again).
    boost::signals2::signal<void()> ev_export_board;
    boost::signals2::signal<void()> ev_cancel_export;
    StatusLine status;
    HelpOverlay help;
    StatsBox stats;
    bool mouse_enabled = false;
    BoardProgress progress;
    // The screen is smaller than the game is played on: it only says how large it must be.
    bool too_small = false;

private:
    void wait_for_input();
    void input_ready(const boost::system::error_code& ec);
    bool input_ended();
    void stop_reading(const std::string& why);
    void wait_for_resize();
    void mark_dirty(bool with_sidebar);
    // Draws what is marked at the next frame.
    void arm_redraw();
    void wait_for_interrupt();
    // Clears the terminal and draws every window again at the next refresh.
    void repaint_all();
    void close_help();
    void handle_mouse(const MEVENT& event);
    // Keys while "Quit? (y/n)" is asked.
    void answer_quit(int ch);
    // On a screen too small to play on, centred: how large it must be.
    void draw_size_notice();
    // Moves the cursor and the view to `square` and says so: "<told> at (x, y)".
    void go_to(const Coordinates& square, const std::string& told);
    // While following: the view goes to the followed cursor when it left the board's window.
    void keep_followed_in_sight();
    // Says why, when following.
    void stop_following(const std::string& why);
    // Rows for the status line's text: see StatusLine::MakeRoom.
    int status_rows(int wanted);
    void chat_key(int ch);
    void close_chat_prompt();
    void draw_chat_prompt(Window& line);
    ChatArea::Sender chat_sender(const ChatEntry& line) const;
    void draw_chat_area();

    boost::asio::signal_set winch;
    boost::asio::signal_set interrupt;
    boost::asio::steady_timer redraw_timer;
    bool main_dirty = false;
    bool sidebar_dirty = false;
    bool status_dirty = false;
    bool redraw_armed = false;
    bool exporting = false;
    std::optional<int> following;
    bool welcomed_once = false;
    std::chrono::steady_clock::time_point last_redraw;
    // Where the last mine seen went off: its square when told, else its chunk's middle.
    std::optional<Coordinates> last_explosion;
    LineEditor chat_editor;
    // The first character of the typed text the prompt shows.
    std::size_t chat_scroll = 0;
    ChatArea chat_area;
    // The board is drawn again when the chat area's oldest line leaves it.
    boost::asio::steady_timer chat_timer;
};

}  // namespace yv::curses
