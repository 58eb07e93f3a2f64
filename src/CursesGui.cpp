/*
 * Drives a terminal interface from an asio io_context on one thread. It waits for the keyboard on
 * a duplicate of standard input, for SIGWINCH, and for a redraw timer. Keys go through
 * handle_input, which acts on global commands and then passes every key to the current view, board
 * or chunk. Handlers for player events change the cursors map and call mark_dirty, which merges
 * updates so that redraws come at most once per frame_interval, and redraw draws only the parts
 * flagged dirty. start draws once and then blocks in io_service.run until the loop stops, as
 * stop_reading does when keyboard input ends or fails.
 */
#include "yv/CursesGui.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "yarv.pb.h"
#include "yv/Logging.h"

namespace yv::curses {
namespace {

// Updates arriving faster than this are drawn together.
constexpr std::chrono::milliseconds frame_interval(15);

}  // namespace

// Layout: the main window takes COLS - 21 columns, then a gap column, then a 20-column sidebar,
// with the command line on the last row; at 80 columns the main window is 59 wide and the sidebar
// starts at column 60.
CursesGui::CursesGui(boost::asio::io_context& io_service, ChunkSquareSource& squareSource)
    : Gui(squareSource),
      main(0, 0, COLS - 21, LINES - 1),
      sidebar(COLS - 20, 0, 20, LINES - 1),
      command(0, LINES - 1, COLS, 1),
      in(io_service),
      io_service(io_service),
      boardview(self_cursor, main, sidebar, ev_square_open, ev_square_flag, ev_cursor_move),
      chunkview(self_cursor, main, sidebar),
      current_view(&boardview),
      winch(io_service),
      redraw_timer(io_service) {
    // The duplicate gives the stream descriptor a handle of its own, so the descriptor closing it
    // does not close the standard input that curses reads.
    int fd = ::dup(0);
    if (fd < 0) throw std::runtime_error("Cannot read the keyboard: standard input is not open.");
    in.assign(fd);
    main.nowrap = true;
    // The message line is the screen's last row: text longer than the line is cut
    // rather than written into the screen's bottom-right corner.
    command.nowrap = true;
    winch.add(SIGWINCH);
}

CursesGui::~CursesGui() = default;

void CursesGui::start() {
    // The layout is computed before the cursor is centred and the first frame drawn; both waits
    // are armed before run starts the loop.
    handle_resize();
    current_view->center_cursor(0, 0);
    mark_dirty(true);
    redraw();
    wait_for_resize();
    wait_for_input();
    io_service.run();
}

void CursesGui::wait_for_input() {
    in.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                  [this](const boost::system::error_code& ec) { input_ready(ec); });
}

void CursesGui::input_ready(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) return;
    // Any other error on the keyboard descriptor ends the program rather than waiting again on a
    // broken input.
    if (ec) {
        stop_reading(ec.message());
        return;
    }
    draw();
}

// Curses reads no key both when none is waiting and when standard input has ended;
// only the descriptor tells the two apart. Waiting again on an ended input would wake
// at once, for ever.
bool CursesGui::input_ended() {
    // A zero timeout makes poll only look, never block. Readable with no bytes pending means end
    // of file; a failed poll counts as ended unless a signal interrupted it.
    pollfd p{in.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return errno != EINTR;
    if (p.revents & (POLLERR | POLLNVAL | POLLHUP)) return true;
    if (p.revents & POLLIN) {
        int pending = 0;
        return ::ioctl(in.native_handle(), FIONREAD, &pending) < 0 || pending == 0;
    }
    return false;
}

void CursesGui::stop_reading(const std::string& why) {
    BOOST_LOG_TRIVIAL(info) << "Keyboard input ended (" << why << "), stopping.";
    io_service.stop();
}

void CursesGui::wait_for_resize() {
    // Curses alone would report a resize only with the next key.
    winch.async_wait([this](const boost::system::error_code& ec, int) {
        // Any error, cancellation included, ends the resize loop.
        if (ec) return;
        handle_resize();
        mark_dirty(true);
        redraw();
        // A signal_set wait fires once, so it is re-armed after each resize.
        wait_for_resize();
    });
}

void CursesGui::draw() {
    // Whatever arrived before these keys is on the screen before they are acted on.
    redraw();
    handle_input();
    // Keys may change anything on screen, so all is marked dirty and drawn at once rather than at
    // the next timer tick.
    mark_dirty(true);
    redraw();
    if (input_ended()) {
        stop_reading("end of file");
        return;
    }
    // While command_mode is set the keyboard wait is not re-armed, so keys no longer reach
    // handle_input through this loop.
    if (!command_mode) wait_for_input();
}

void CursesGui::handle_input() {
    // stdscr is in nodelay mode, so getch returns ERR once the queued keys are used up; every key
    // already waiting is handled in one pass.
    for (int ch = getch(); ch != ERR; ch = getch()) handle_input(ch);
}

void CursesGui::handle_input(int ch) {
    switch (ch) {
        case 'p':
            save_png("board");
            break;
        case 'q':
            ev_exit();
            break;
        case 't':
            sidebar_visible = !sidebar_visible;
            handle_resize();
            break;
        case KEY_RESIZE:
            handle_resize();
            break;
        case 'v':
            switch_views();
            break;
        default:
            break;
    }
    // Every key also reaches the current view, including those handled above.
    current_view->handle_input(ch);
}

void CursesGui::handle_resize() {
    int lines = LINES;
    int cols = COLS;
    winsize ws{};
    // Asks the kernel directly, since LINES and COLS keep the old size until curses itself sees
    // the resize; they stay in use if the ioctl fails or reports zero.
    if (::ioctl(0, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        lines = ws.ws_row;
        cols = ws.ws_col;
    }
    main << Erase;
    resize_term(lines, cols);

    // 21 is the sidebar's 20 columns plus the gap; at 100 by 30 with the sidebar shown, main is 79
    // by 29 and the sidebar starts at column 79.
    const int s = sidebar_visible ? 21 : 0;
    width = COLS - s;
    height = LINES - 1;
    main.resize(0, 0, COLS - s, LINES - 1);
    if (sidebar_visible) sidebar.resize(COLS - 21, 0, 20, height);
    command.resize(0, LINES - 1, COLS, 1);
    current_view->center_cursor();
    refresh();
    if (sidebar_visible) current_view->draw_sidebar(squareSource, cursors);
    // The message stays on its line across a resize.
    if (command.win) touchwin(command.win);
    command << Refresh;
}

void CursesGui::draw_board() { mark_dirty(false); }

void CursesGui::maybe_draw_sidebar() {
    if (sidebar_visible) current_view->draw_sidebar(squareSource, cursors);
}

// Flags only accumulate until redraw clears them. A timer already armed is left alone, so many
// calls within one frame give one redraw: after a redraw at t, a call at t + 5 ms fires at t + 15
// ms, and a call at t + 40 ms fires at once.
void CursesGui::mark_dirty(bool with_sidebar) {
    main_dirty = true;
    sidebar_dirty = sidebar_dirty || with_sidebar;
    if (redraw_armed) return;
    redraw_armed = true;
    redraw_timer.expires_at(std::max(std::chrono::steady_clock::now(), last_redraw + frame_interval));
    redraw_timer.async_wait([this](const boost::system::error_code& ec) {
        if (ec == boost::asio::error::operation_aborted) return;
        redraw_armed = false;
        redraw();
    });
}

void CursesGui::redraw() {
    // Flags are cleared before drawing, so a mark_dirty made while drawing is kept for the next
    // redraw.
    if (main_dirty) {
        main_dirty = false;
        current_view->draw_main(squareSource, cursors);
    }
    if (sidebar_dirty) {
        sidebar_dirty = false;
        maybe_draw_sidebar();
    }
    last_redraw = std::chrono::steady_clock::now();
}

void CursesGui::switch_views() {
    current_view->switched_out_handler();
    // chunk_view_enabled still holds the old state here: true means the chunk view is being left
    // for the board view.
    current_view = chunk_view_enabled ? static_cast<View*>(&boardview) : static_cast<View*>(&chunkview);
    current_view->switched_in_handler();
    chunk_view_enabled = !chunk_view_enabled;
}

// Errors from ev_save_image are shown on the message line with trailing line breaks stripped, so
// they stay on that one row.
void CursesGui::save_png(std::string filename) {
    command << Erase;
    if (filename.empty()) {
        command << L"Error: you must enter a filename!" << Refresh;
        return;
    }
    try {
        ev_save_image(filename + ".png");
        command << Erase << L"Board image written to '" << filename << L".png'.";
    } catch (const std::exception& e) {
        std::string reason = e.what();
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
        command << Erase << L"Error: " << reason;
    }
    command << Refresh;
}

void CursesGui::new_player_handler(const message::Player& player) {
    BOOST_LOG_TRIVIAL(info) << "Adding cursor for new player with ID " << player.id();
    // r % 4 + 2 is one of 2, 3, 4 or 5; std::rand was seeded when curses was set up.
    const int r = std::rand();
    cursors[player.id()] = CursorData{player.x(), player.y(), 0, 0, r % 4 + 2};
    mark_dirty(true);
}

void CursesGui::cursor_move_handler(const message::MessageWrapper& mwpr) {
    const message::CursorMove move = mwpr.cursormove();
    BOOST_LOG_TRIVIAL(info) << "Moving cursor for " << move.id();
    // operator[] adds an entry for an unknown id, so a move from a player not seen before creates
    // a cursor with its other fields defaulted.
    CursorData& c = cursors[move.id()];
    c.x = move.x();
    c.y = move.y();
    mark_dirty(true);
}

void CursesGui::player_quit_handler(const message::MessageWrapper& mwpr) {
    const message::Player quit = mwpr.playerquit();
    BOOST_LOG_TRIVIAL(info) << "Removing player with ID " << quit.id();
    // Erasing an id that has no cursor changes nothing, but the screen is still marked for
    // redrawing.
    cursors.erase(quit.id());
    mark_dirty(true);
}

}  // namespace yv::curses
