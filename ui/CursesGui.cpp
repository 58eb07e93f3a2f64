#include "CursesGui.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>
#include <stdexcept>
#include <utility>

#include "yarv.pb.h"
#include "CursesSetupTeardown.h"
#include "FindPlay.h"
#include "Inks.h"
#include "Keys.h"
#include "Logging.h"
#include "NameFit.h"
#include "PlayerName.h"
#include "TextWrap.h"
#include "Utils.h"

namespace yv::curses {
namespace {

// Updates arriving faster than this are drawn together.
constexpr std::chrono::milliseconds frame_interval(15);

// The sidebar and the column between it and the board.
constexpr int SIDEBAR_COLS = 21;
// The smallest screen played on: the sidebar beside three squares, and nine rows of board
// above the message line. A smaller one only says so.
constexpr int MIN_COLS = SIDEBAR_COLS + 3 * 3;
constexpr int MIN_LINES = 10;

constexpr const wchar_t* CHAT_PROMPT = L"Say: ";

// "(x, y)", for chunks and squares alike.
std::string chunk_text(const Coordinates& c) {
    return "(" + std::to_string(c.x()) + ", " + std::to_string(c.y()) + ")";
}

}  // namespace

CursesGui::CursesGui(boost::asio::io_context& io_service, ChunkSquareSource& squareSource)
    : Gui(squareSource),
      main(0, 0, COLS - 21, LINES - 1),
      sidebar(COLS - 20, 0, 20, LINES - 1),
      command(0, LINES - 1, COLS, 1),
      in(io_service),
      io_service(io_service),
      // A flood of joins and leaves is told on the status line once per frame, not once each.
      players([this] { mark_dirty(true); }, [this](std::string_view text) { show_status_soon(text); },
              inks::player_colours(COLORS).size()),
      cursors(players.cursors()),
      boardview(self_cursor, main, sidebar, ev_square_open, ev_square_flag, ev_cursor_move),
      chunkview(self_cursor, main, sidebar, ev_cursor_move),
      current_view(&boardview),
      status(io_service, command, [this](int wanted) { return status_rows(wanted); }),
      winch(io_service),
      interrupt(io_service),
      redraw_timer(io_service),
      chat_editor(MAX_CHAT_CHARACTERS),
      chat_timer(io_service) {
    boardview.roster = &players.roster();
    boardview.progress = &progress;
    int fd = ::dup(0);
    if (fd < 0) throw std::runtime_error("Cannot read the keyboard: standard input is not open.");
    in.assign(fd);
    main.nowrap = true;
    // The message line is the screen's last row: text longer than the line is cut
    // rather than written into the screen's bottom-right corner.
    command.nowrap = true;
    winch.add(SIGWINCH);
    // Ctrl-C asks before quitting instead of killing the client.
    interrupt.add(SIGINT);
}

CursesGui::~CursesGui() = default;

void CursesGui::start() {
    handle_resize();
    current_view->center_cursor(0, 0);
    mark_dirty(true);
    redraw();
    wait_for_resize();
    wait_for_interrupt();
    wait_for_input();
    io_service.run();
}

void CursesGui::wait_for_input() {
    in.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                  [this](const boost::system::error_code& ec) { input_ready(ec); });
}

void CursesGui::input_ready(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) return;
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
        if (ec) return;
        handle_resize();
        mark_dirty(true);
        redraw();
        wait_for_resize();
    });
}

void CursesGui::wait_for_interrupt() {
    interrupt.async_wait([this](const boost::system::error_code& ec, int) {
        if (ec) return;
        handle_input(KEY_CTRL_C);
        redraw();
        wait_for_interrupt();
    });
}

void CursesGui::draw() {
    // Whatever arrived before these keys is on the screen before they are acted on.
    redraw();
    handle_input();
    mark_dirty(true);
    redraw();
    if (input_ended()) {
        stop_reading("end of file");
        return;
    }
    if (!command_mode) wait_for_input();
}

void CursesGui::handle_input() {
    for (int ch = getch(); ch != ERR; ch = getch()) handle_input(ch);
}

void CursesGui::handle_input(int ch) {
    if (ch == KEY_RESIZE) {
        handle_resize();
        return;
    }
    // A mouse event is read at once, whatever it turns out to do, so none is left over.
    MEVENT mouse_event{};
    if (ch == KEY_MOUSE && getmouse(&mouse_event) != OK) return;
    if (too_small) {
        // Nothing is on the screen to act on, and there is no room to ask before quitting.
        if (ch == KEY_CTRL_C || (!chat_prompt_open() && normalise_key(ch) == 'q')) ev_exit();
        return;
    }
    if (help.visible()) {
        if (help.scroll_key(ch)) help.draw(COLS, LINES - 1);
        else close_help();  // any other key only closes the help
        return;
    }
    if (stats.visible()) {
        stats.close();
        repaint_all();  // any key only closes the statistics
        return;
    }
    if (status.asking()) {
        answer_quit(ch);
        return;
    }
    if (chat_prompt_open()) {
        chat_key(ch);
        return;
    }
    if (ch == KEY_MOUSE) {
        handle_mouse(mouse_event);
        return;
    }
    ch = normalise_key(ch);
    switch (ch) {
        case 'p':
            save_png("board");
            break;
        case 'P':
            if (exporting) ev_cancel_export();
            else ev_export_board();
            return;
        case 'q':
            ev_exit();
            break;
        case 't':
            sidebar_visible = !sidebar_visible;
            handle_resize();
            break;
        case 'v':
            switch_views();
            return;
        case KEY_ESCAPE:
            if (exporting) ev_cancel_export();
            else if (chunk_view_enabled) switch_views();
            return;
        case '?':
        case KEY_F(1):
            help.open(COLS, LINES - 1);
            return;
        case 'i':
            stats.open(players.roster(), COLS, LINES - 1);
            return;
        case KEY_CTRL_L:
            repaint_all();
            return;
        case KEY_CTRL_C:
            status.ask("Quit? (y/n)");
            return;
        case 'n':
        case 'N':
            stop_following("");
            go_to_player(ch == 'n' ? 1 : -1);
            return;
        case 'u':
            stop_following("");
            go_to_unfinished();
            return;
        case 'e':
            stop_following("");
            go_to_explosion();
            return;
        case 'F':
            follow_player();
            return;
        case 'm':
            ev_chat_key();
            return;
        case 'M':
            chat_area.big = !chat_area.big;
            if (chat_area.big && !ChatArea::fits(main.lines)) show_status("The terminal is too short for the chat");
            mark_dirty(false);
            return;
        default:
            break;
    }
    const Coordinates before = self_cursor.to_global();
    current_view->handle_input(ch);
    if (following && (movement_key(ch) || self_cursor.to_global() != before))
        stop_following("Stopped following " + fit_name(players.roster().label(*following), MESSAGE_NAME_COLUMNS));
}

void CursesGui::answer_quit(int ch) {
    status.close_question();
    if (ch == 'y' || ch == 'Y') ev_exit();
}

void CursesGui::close_help() {
    help.close();
    repaint_all();
}

void CursesGui::enable_mouse() {
    // Presses only: a click acts at once, and without the mouse the terminal keeps its
    // own text selection.
    mousemask(BUTTON1_PRESSED | BUTTON3_PRESSED | BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr);
    mouseinterval(0);
    mouse_enabled = true;
}

void CursesGui::handle_mouse(const MEVENT& event) {
    MouseButton button;
    if (event.bstate & BUTTON1_PRESSED) button = MouseButton::left;
    else if (event.bstate & BUTTON3_PRESSED) button = MouseButton::right;
    else if (event.bstate & BUTTON4_PRESSED) button = MouseButton::wheel_up;
    else if (event.bstate & BUTTON5_PRESSED) button = MouseButton::wheel_down;
    else return;
    // Clicks count on the board only; the wheel scrolls wherever it turns.
    const bool on_board = event.x >= main.startx && event.x < main.startx + main.cols && event.y >= main.starty &&
                          event.y < main.starty + main.lines;
    if (!on_board && (button == MouseButton::left || button == MouseButton::right)) return;
    const Coordinates before = self_cursor.to_global();
    current_view->handle_mouse(event.x - main.startx, event.y - main.starty, button);
    if (following && self_cursor.to_global() != before)
        stop_following("Stopped following " + fit_name(players.roster().label(*following), MESSAGE_NAME_COLUMNS));
}

void CursesGui::handle_resize() {
    int lines = LINES;
    int cols = COLS;
    winsize ws{};
    if (::ioctl(0, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        lines = ws.ws_row;
        cols = ws.ws_col;
    }
    main << Erase;
    resize_term(lines, cols);

    const int s = sidebar_visible ? SIDEBAR_COLS : 0;
    width = COLS - s;
    height = LINES - 1;
    main.resize(0, 0, COLS - s, LINES - 1);
    if (sidebar_visible) sidebar.resize(COLS - 21, 0, 20, height);
    command.resize(0, LINES - 1, COLS, 1);
    ev_view_size(std::max(main.cols / 3, 1), std::max(main.lines, 1));
    // The board cursor returns to the middle after a new layout even when the map is
    // shown, so leaving the map finds it in the window.
    if (current_view != &boardview) boardview.center_cursor();
    current_view->center_cursor();
    too_small = COLS < MIN_COLS || LINES < MIN_LINES;
    if (too_small) {
        // Nothing but the notice is drawn until the screen grows again.
        main.resize(0, 0, 0, 0);
        sidebar.resize(0, 0, 0, 0);
        command.resize(0, 0, 0, 0);
    }
    repaint_all();
}

void CursesGui::draw_size_notice() {
    const std::string text =
        "Make the terminal at least " + std::to_string(MIN_COLS) + " x " + std::to_string(MIN_LINES);
    const std::vector<std::wstring> rows = wrap_text(screen_text(text), COLS);
    const int first = std::max((LINES - static_cast<int>(rows.size())) / 2, 0);
    for (int i = 0; i < static_cast<int>(rows.size()) && first + i < LINES; ++i) {
        const std::wstring& row = rows[static_cast<size_t>(i)];
        const int x = std::max((COLS - text_columns(row)) / 2, 0);
        // The screen's last cell is written but never passed: the row is cut before it.
        const int room = COLS - x - (first + i == LINES - 1 ? 1 : 0);
        mvwaddnwstr(stdscr, first + i, x, row.c_str(), std::min(static_cast<int>(row.size()), room));
    }
    wrefresh(stdscr);
}

// A message longer than the line takes more rows, at most a third of the screen, over the
// bottom of the board and the sidebar, which are drawn again when it gives them back.
int CursesGui::status_rows(int wanted) {
    if (too_small) return 1;
    const int rows = std::clamp(wanted, 1, std::max(LINES / 3, 1));
    if (rows == command.lines) return rows;
    const bool gives_back = rows < command.lines;
    command.resize(0, LINES - rows, COLS, rows);
    if (gives_back) mark_dirty(true);
    return rows;
}

// A terminal that changes size may move what it shows (a shorter one drops rows at the
// top), so nothing on it is trusted: the screen is cleared and every window drawn again,
// exactly as at a fresh start.
void CursesGui::repaint_all() {
    werase(stdscr);
    wnoutrefresh(stdscr);
    clearok(curscr, TRUE);
    if (too_small) {
        draw_size_notice();
        return;
    }
    main_dirty = true;
    sidebar_dirty = true;
    redraw();
    status.draw();
}

void CursesGui::draw_board() { mark_dirty(false); }

// The sidebar tells about the board cursor, and on the map about the square leaving it
// would go to, so it follows the map cursor.
void CursesGui::maybe_draw_sidebar() {
    if (!sidebar_visible) return;
    boardview.own_colour = colours_enabled() ? players.own_colour() : 0;
    if (current_view == &chunkview)
        boardview.draw_sidebar_at(squareSource, cursors, chunkview.leaving_to());
    else
        boardview.draw_sidebar(squareSource, cursors);
}

void CursesGui::sidebar_changed() {
    sidebar_dirty = true;
    arm_redraw();
}

void CursesGui::mark_dirty(bool with_sidebar) {
    main_dirty = true;
    sidebar_dirty = sidebar_dirty || with_sidebar;
    arm_redraw();
}

void CursesGui::arm_redraw() {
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
    if (too_small) return;
    players.settle_colours();
    chunkview.own_colour = colours_enabled() ? players.own_colour() : 0;
    const bool under_status = main_dirty || sidebar_dirty;
    if (main_dirty) {
        main_dirty = false;
        current_view->draw_main(squareSource, cursors);
        if (current_view == &boardview) draw_chat_area();
        if (current_view == &chunkview)
            ev_map_window(chunkview.first_shown().x(), chunkview.first_shown().y(), chunkview.shown_across(),
                          chunkview.shown_down());
    }
    if (sidebar_dirty) {
        sidebar_dirty = false;
        maybe_draw_sidebar();
    }
    // A message of more than one row lies over the board's bottom rows.
    if (status_dirty || (under_status && command.lines > 1)) {
        status_dirty = false;
        status.draw();
    }
    if (help.visible()) help.draw(COLS, LINES - 1);
    if (stats.visible()) stats.draw(COLS, LINES - 1);
    last_redraw = std::chrono::steady_clock::now();
}

void CursesGui::switch_views() {
    current_view->switched_out_handler();
    current_view = chunk_view_enabled ? static_cast<View*>(&boardview) : static_cast<View*>(&chunkview);
    current_view->switched_in_handler();
    chunk_view_enabled = !chunk_view_enabled;
    if (!chunk_view_enabled) ev_map_window(0, 0, 0, 0);
}

void CursesGui::save_png(std::string filename) {
    save_png(std::move(filename), [this](const std::string& name) { ev_save_image(name); });
}

void CursesGui::save_png(std::string filename, const std::function<void(const std::string&)>& write) {
    if (filename.empty()) {
        show_status("Error: you must enter a filename!");
        return;
    }
    try {
        write(filename + ".png");
        show_status("Board image written to '" + filename + ".png'.");
    } catch (const std::exception& e) {
        std::string reason = e.what();
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
        show_status("Error: " + reason);
    }
}

void CursesGui::export_progress(size_t got, int64_t total) {
    exporting = true;
    show_status("Fetching the board: " + std::to_string(got) + "/" + (total > 0 ? std::to_string(total) : "?") +
                " chunks \u2014 Esc cancels");
}

void CursesGui::show_status(std::string_view text) {
    status_dirty = false;
    status.show(text);
}

void CursesGui::show_status_soon(std::string_view text) {
    status.show(text, false);
    status_dirty = true;
    arm_redraw();
}

void CursesGui::chunk_change_handler(const Coordinates& chunk, ChunkChange change) {
    if (change == ChunkChange::reset) {
        last_explosion = utils::to_global_coordinates(Coordinates(CHUNK_SIZE / 2, CHUNK_SIZE / 2), chunk);
        show_status("Boom! A mine went off in chunk " + chunk_text(chunk) + "; it was reset.");
    } else if (change == ChunkChange::cleared && current_view->shows_chunk(chunk))
        show_status("Chunk " + chunk_text(chunk) + " cleared");
}

void CursesGui::mine_hit_handler(const message::MineHit& hit) {
    last_explosion = Coordinates(hit.x(), hit.y());
    const Roster& roster = players.roster();
    std::string who = "You";
    if (!roster.own_id || *roster.own_id != hit.id()) {
        message::Player player;
        player.set_id(hit.id());
        player.set_name(hit.name());
        who = fit_name(player_label(roster, player), MESSAGE_NAME_COLUMNS);
    }
    show_status("Boom! " + who + " set off a mine at " + chunk_text(Coordinates(hit.x(), hit.y())) +
                "; its chunk was reset.");
}

void CursesGui::chunk_arriving_handler(const message::MessageWrapper& mwpr) {
    const message::ChunkBytes& bytes = mwpr.chunkbytes();
    if (bytes.data().size() != CHUNK_BYTES_SIZE) return;  // the board refuses it too
    Chunk chunk;
    chunk.deserialize(bytes.data().data());
    const auto before = squareSource.get_chunk(Coordinates(bytes.x(), bytes.y()));
    progress.replace(before ? *before : nullptr, chunk);
    mark_dirty(true);  // the sidebar shows the progress
}

void CursesGui::go_to_player(int direction) {
    const std::optional<int> id = players.next(direction);
    if (!id) {
        show_status("Nobody else is here");
        return;
    }
    const CursorData& c = cursors.at(*id);
    go_to(Coordinates(c.x, c.y), "Went to " + fit_name(players.roster().label(*id), MESSAGE_NAME_COLUMNS));
}

void CursesGui::go_to_unfinished() {
    const auto square = nearest_unfinished(boardview.cursor.to_global(), squareSource.get_chunks(),
                                           unfinished_elsewhere ? unfinished_elsewhere() : std::vector<Coordinates>());
    if (!square) {
        show_status("No other unfinished chunk known; the map (v) shows more as it scrolls");
        return;
    }
    go_to(*square, "Went to the nearest unfinished chunk");
}

void CursesGui::go_to_explosion() {
    if (!last_explosion) {
        show_status("No mine has gone off since you came");
        return;
    }
    go_to(*last_explosion, "Went to the last explosion");
}

void CursesGui::go_to(const Coordinates& square, const std::string& told) {
    // The board cursor goes there and the others are told; the map follows it.
    boardview.center_cursor(square.x(), square.y());
    if (current_view != &boardview) current_view->switched_in_handler();
    mark_dirty(true);
    show_status(told + " at " + chunk_text(square));
}

}  // namespace yv::curses

namespace yv::curses {

void CursesGui::follow_player() {
    std::optional<int> id = players.picked();
    if (!id) id = players.next(1);
    if (!id) {
        show_status("Nobody else is here");
        return;
    }
    following = id;
    const CursorData& c = cursors.at(*id);
    boardview.center_cursor(c.x, c.y);
    if (current_view != &boardview) current_view->switched_in_handler();
    mark_dirty(true);
    show_status("Following " + fit_name(players.roster().label(*id), MESSAGE_NAME_COLUMNS) + "; move to stop");
}

void CursesGui::stop_following(const std::string& why) {
    if (!following) return;
    following.reset();
    if (!why.empty()) show_status_soon(why);
}

// As the view follows our own cursor: it moves once theirs is out of the window, and then
// our cursor goes with it, so that the server keeps sending what is around it.
void CursesGui::keep_followed_in_sight() {
    if (!following) return;
    const auto found = cursors.find(*following);
    if (found == cursors.end()) return;
    const CursorData& c = found->second;
    const int across = utils::wrapping_sub(c.x, self_cursor.offset_x);
    const int down = utils::wrapping_sub(c.y, self_cursor.offset_y);
    if (across >= 0 && across < std::max(main.cols / 3, 1) && down >= 0 && down < std::max(main.lines, 1)) return;
    boardview.center_cursor(c.x, c.y);
    if (current_view != &boardview) current_view->switched_in_handler();
    mark_dirty(true);
}

void CursesGui::cursor_move_handler(const message::MessageWrapper& mwpr) {
    players.moved(mwpr);
    if (following && mwpr.cursormove().id() == *following) keep_followed_in_sight();
}

void CursesGui::player_quit_handler(const message::MessageWrapper& mwpr) {
    // Named before the presenter forgets them.
    const std::string label = fit_name(players.roster().label(mwpr.playerquit().id()), MESSAGE_NAME_COLUMNS);
    players.quit(mwpr);
    if (following && *following == mwpr.playerquit().id()) stop_following(label + " left; following stopped");
}

void CursesGui::welcome_handler(const message::MessageWrapper& mwpr) {
    players.welcome(mwpr);
    back_to_place(mwpr);
    // After a reconnection the followed player may be gone, or known by a new ID.
    if (following && !cursors.count(*following)) stop_following("Stopped following: the player is gone");
}

void CursesGui::back_to_place(const message::MessageWrapper& mwpr) {
    if (welcomed_once) return;
    welcomed_once = true;
    if (!mwpr.welcome().has_place()) return;
    const message::Place& place = mwpr.welcome().place();
    boardview.center_cursor(place.x(), place.y());
    if (current_view != &boardview) current_view->switched_in_handler();
    mark_dirty(true);
    show_status("Back where you left off at (" + std::to_string(place.x()) + ", " + std::to_string(place.y()) + ")");
}

void CursesGui::open_chat_prompt() {
    chat_editor.clear();
    chat_scroll = 0;
    status.set_prompt([this](Window& line) { draw_chat_prompt(line); });
}

void CursesGui::close_chat_prompt() { status.set_prompt({}); }

void CursesGui::chat_key(int ch) {
    if (ch == KEY_CTRL_C) {
        status.ask("Quit? (y/n)");
        return;
    }
    if (ch == KEY_MOUSE) return;
    switch (chat_editor.key(ch)) {
        case LineEditor::Outcome::enter: {
            const std::string text = chat_editor.utf8();
            close_chat_prompt();
            if (text.find_first_not_of(' ') != std::string::npos) ev_say(text);
            break;
        }
        case LineEditor::Outcome::escape:
            close_chat_prompt();
            break;
        case LineEditor::Outcome::edited:
            status.draw();
            break;
        case LineEditor::Outcome::ignored:
            break;
    }
}

// "Say: " and as much of the text as fits, scrolled to keep the cursor in sight; the
// cursor is the character under it in reverse video.
void CursesGui::draw_chat_prompt(Window& line) {
    const std::wstring& text = chat_editor.text();
    const std::size_t cursor = chat_editor.cursor();
    const std::wstring prompt = CHAT_PROMPT;
    // The line's last column is never written.
    const int room = line.cols - 1 - static_cast<int>(prompt.size());
    line << Move(Vec(0, 0)) << prompt.substr(0, static_cast<std::size_t>(std::max(line.cols - 1, 0)));
    if (room < 2) return;
    auto cell = [&](std::size_t i) { return i < text.size() ? columns_of(text[i]) : 1; };
    if (cursor < chat_scroll) chat_scroll = cursor;
    auto width_to_cursor = [&] {
        int cols = 0;
        for (std::size_t i = chat_scroll; i <= cursor; ++i) cols += cell(i);
        return cols;
    };
    while (chat_scroll < cursor && width_to_cursor() > room) ++chat_scroll;
    int used = 0;
    for (std::size_t i = chat_scroll; i <= text.size(); ++i) {
        used += cell(i);
        if (used > room) break;
        const std::wstring shown = i < text.size() ? std::wstring(1, text[i]) : std::wstring(L" ");
        if (i == cursor) line << AttrOn(A_REVERSE) << shown << AttrOff(A_REVERSE);
        else line << shown;
    }
}

ChatArea::Sender CursesGui::chat_sender(const ChatEntry& line) const {
    const Roster& roster = players.roster();
    ChatArea::Sender sender{line.name.empty() ? roster.label(line.id) : line.name, 0};
    if (!colours_enabled()) return sender;
    // The colour of whoever is here under that name and ID now.
    if (roster.own_id && *roster.own_id == line.id && roster.own_label() == sender.label) {
        sender.colour = static_cast<short>(players.own_colour());
    } else if (const auto found = cursors.find(line.id);
               found != cursors.end() && roster.label(line.id) == sender.label) {
        sender.colour = static_cast<short>(found->second.color);
    }
    return sender;
}

void CursesGui::draw_chat_area() {
    if (!chat_log) return;
    const auto fades = chat_area.draw(
        main, chat_log->lines(), [this](const ChatEntry& line) { return chat_sender(line); }, ChatEntry::Clock::now());
    if (!fades) return;
    chat_timer.expires_at(*fades);
    chat_timer.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) draw_board();
    });
}

bool CursesGui::chat_area_shown() const {
    return chat_log && !too_small && current_view == &boardview && !help.visible() && ChatArea::fits(main.lines);
}

void CursesGui::chat_line(const ChatEntry& line, bool replayed) {
    draw_board();
    if (replayed || chat_area_shown()) return;
    show_status_soon(fit_name(chat_sender(line).label, MESSAGE_NAME_COLUMNS) + ": " + line.text);
}

}  // namespace yv::curses
