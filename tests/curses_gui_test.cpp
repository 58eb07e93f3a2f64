/*
 * Checks CursesGui against a pseudo-terminal screen and a CountingBoard, reading the results back
 * through PtyScreen. Most tests call handle_resize and handle_input directly. Others type keys
 * into the screen and run the GUI's own loop with start_bounded. Work the GUI defers, such as
 * drawing and the clearing of status messages, runs only when the io_context runs, so those tests
 * call run_for first. The fixture records every reported cursor move in moves and stops the
 * io_context on ev_exit, which is what lets start return. In the fixture, screen, io and board are
 * declared before gui, so they exist when gui is constructed.
 */
#include "CursesGui.h"

#include "Colours.h"

#include <csignal>

#include <boost/asio/post.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Messages.h"
#include "PtyScreen.h"
#include "TestSupport.h"
#include "yarv.pb.h"
#include "Board.h"
#include "Utils.h"

using namespace yv;
using yv::curses::CursesGui;
using yvtest::PtyScreen;

namespace {

using Events = std::vector<std::pair<int, int>>;

// A client-mode board that counts how often the views read it.
class CountingBoard : public ChunkSquareSource {
public:
    // Only the non-const get counts towards reads. The const overloads forward without counting,
    // so reads measures the lookups that go through the mutable interface.
    CountingBoard() { board.set_client_mode(true); }
    const ChunkList& get_chunks() const override { return board.get_chunks(); }
    std::optional<Chunk* const> get_chunk(const Coordinates& c) override { return board.get_chunk(c); }
    Square& get(const Coordinates& c) override {
        ++reads;
        return board.get(c);
    }
    // Forwards to the coordinate overload so that a read by x and y is counted exactly once.
    Square& get(int x, int y) override { return get(Coordinates(x, y)); }
    const Square& get(const Coordinates& c) const override { return board.get(c); }
    const Square& get(int x, int y) const override { return board.get(x, y); }

    // Creates the chunk holding global square (gx, gy) if it is missing, so a test can place a
    // square anywhere without setting up chunks first.
    void put(int gx, int gy, Square square) {
        Coordinates chunk = utils::to_chunk_coordinates(Coordinates(gx, gy));
        if (!board.get_chunk(chunk)) board.add_chunk(chunk, Chunk());
        board.get(gx, gy) = square;
    }

    Board board{ChunkGenerator(0, 0)};
    // Reset by tests before a drawing; UpdatesArrivingTogetherAreDrawnOnce compares it with the
    // number of visible squares.
    long reads = 0;
};

class CursesGuiTest : public ::testing::Test {
protected:
    // Defaults to 80 x 24 with a colour terminal; the subclasses pass other sizes or a terminal
    // type without colours.
    explicit CursesGuiTest(int cols = 80, int lines = 24, const char* term = "xterm-256color")
        : screen(cols, lines, term), gui(io, board) {}

    void SetUp() override {
        gui.ev_cursor_move.connect([this](int x, int y) { moves.emplace_back(x, y); });
        // Stopping the io_context is the only way start returns when q is pressed.
        gui.ev_exit.connect([this] { io.stop(); });
    }

    // Runs the frame as the client does, until something stops the loop; a watchdog
    // stops it after a few seconds so a fault cannot hang the test.
    bool start_bounded() {
        // If the loop is still running after five seconds, the watchdog stops the io_context and
        // start_bounded returns false.
        boost::asio::steady_timer watchdog(io, std::chrono::seconds(5));
        bool expired = false;
        watchdog.async_wait([&](const boost::system::error_code& ec) {
            // The handler is called with an error once the timer is destroyed at the end of this
            // function and the io_context runs later. Returning at once keeps it away from expired
            // and io, which by then may be out of scope.
            if (ec) return;
            expired = true;
            io.stop();
        });
        gui.start();
        return !expired;
    }

    void run_for(std::chrono::milliseconds how_long) {
        // A stopped io_context, or one that has run out of work, returns from run_for at once
        // unless it is restarted.
        io.restart();
        io.run_for(how_long);
    }

    // Reads the whole bottom row of the screen, across all COLS columns, which is where the
    // command window sits.
    static std::wstring message_line() { return PtyScreen::screen_text(LINES - 1, 0, COLS); }

    PtyScreen screen;
    boost::asio::io_context io;
    CountingBoard board;
    CursesGui gui;
    Events moves;
};

// On 80 x 24 the main window takes 59 columns and the sidebar 20 columns from column 59. Both have
// 23 rows, because the command window takes the last row across the full width.
TEST_F(CursesGuiTest, LaysOutThreeWindowsOn80By24) {
    gui.handle_resize();
    EXPECT_EQ(gui.width, 59);
    EXPECT_EQ(gui.height, 23);
    struct Geometry {
        const char* name;
        Window& window;
        int x, y, cols, lines;
    };
    for (const Geometry& g : {Geometry{"main", gui.main, 0, 0, 59, 23}, Geometry{"sidebar", gui.sidebar, 59, 0, 20, 23},
                              Geometry{"command", gui.command, 0, 23, 80, 1}}) {
        EXPECT_EQ(g.window.startx, g.x) << g.name;
        EXPECT_EQ(g.window.starty, g.y) << g.name;
        EXPECT_EQ(g.window.cols, g.cols) << g.name;
        EXPECT_EQ(g.window.lines, g.lines) << g.name;
        ASSERT_NE(g.window.win, nullptr) << g.name;
        EXPECT_EQ(getbegx(g.window.win), g.x) << g.name;
        EXPECT_EQ(getbegy(g.window.win), g.y) << g.name;
        EXPECT_EQ(getmaxx(g.window.win), g.cols) << g.name;
        EXPECT_EQ(getmaxy(g.window.win), g.lines) << g.name;
    }
    EXPECT_TRUE(gui.main.nowrap);
    EXPECT_FALSE(gui.sidebar.nowrap);
    // Centring after the layout keeps the square under the cursor.
    EXPECT_EQ(moves, (Events{{0, 0}}));
}

// With the sidebar hidden, the main window gets all 80 columns, or 80 / 3 = 26 squares. Centring
// the origin then puts it on view column 26 / 2 = 13.
TEST_F(CursesGuiTest, TTogglesTheSidebar) {
    gui.handle_resize();
    gui.handle_input('t');
    EXPECT_FALSE(gui.sidebar_visible);
    EXPECT_EQ(gui.main.cols, 80);
    EXPECT_EQ(gui.main.lines, 23);
    EXPECT_EQ(getmaxx(gui.main.win), 80);
    EXPECT_EQ(gui.self_cursor.x, 13);

    gui.handle_input('t');
    EXPECT_TRUE(gui.sidebar_visible);
    EXPECT_EQ(gui.main.cols, 59);
    EXPECT_EQ(gui.sidebar.startx, 59);
    EXPECT_EQ(gui.sidebar.cols, 20);
    EXPECT_EQ(getbegx(gui.sidebar.win), 59);
    EXPECT_EQ(PtyScreen::screen_text(0, 59, 20), L"        Yarv        ");
}

// View sizes in squares are columns / 3 and rows minus one: 59 / 3 = 19 by 23, then 80 / 3 = 26 by
// 23 with the sidebar hidden, then 100 / 3 = 33 by 29 after the resize, still without the sidebar.
TEST_F(CursesGuiTest, EveryLayoutTellsTheViewSizeInSquaresBeforeTheCursorMoves) {
    std::vector<std::string> events;
    gui.ev_view_size.connect([&](int w, int h) { events.push_back(std::to_string(w) + "x" + std::to_string(h)); });
    gui.ev_cursor_move.connect([&](int x, int y) { events.push_back(std::to_string(x) + "," + std::to_string(y)); });
    gui.handle_resize();
    gui.handle_input('t');
    screen.resize(100, 30);
    gui.handle_input(KEY_RESIZE);
    EXPECT_EQ(events, (std::vector<std::string>{"19x23", "0,0", "26x23", "0,0", "33x29", "0,0"}));
}

TEST_F(CursesGuiTest, StartDrawsTheOriginAndReadsKeysUntilQ) {
    // Keys waiting behind q are still handled before the loop ends.
    screen.type("d" + PtyScreen::key("kcud1") + "q" + PtyScreen::key("kRIT5"));
    ASSERT_TRUE(start_bounded());
    EXPECT_EQ(gui.self_cursor.to_global(), Coordinates(6, 1));
    // Two origin reports come before any key. (1, 1) is reported once for d and Down together, and
    // Shift-Right then moves five squares to (6, 1).
    EXPECT_EQ(moves, (Events{{0, 0}, {0, 0}, {1, 1}, {6, 1}}));
    // The screen shows the last batch: cursor on view column 15, row 12.
    EXPECT_EQ(PtyScreen::screen_text(12, 45, 3), L"[ ]");
    EXPECT_EQ(PtyScreen::screen_text(0, 59, 20), L"        Yarv        ");
    EXPECT_EQ(PtyScreen::screen_text(9, 59, 20), L"\u2502 Chunk 0, 0       \u2502");
    EXPECT_EQ(PtyScreen::screen_text(10, 59, 20), L"\u2502 Pos 6, 1         \u2502");
}

TEST_F(CursesGuiTest, PSavesTheImageAndSaysSo) {
    std::vector<std::string> names;
    gui.ev_save_image.connect([&](std::string name) { names.push_back(name); });
    gui.handle_resize();
    gui.handle_input('p');
    EXPECT_EQ(names, (std::vector<std::string>{"board.png"}));
    // The 35-character message is padded with spaces to the 80-column width.
    EXPECT_EQ(message_line(), L"Board image written to 'board.png'." + std::wstring(80 - 35, L' '));
}

TEST_F(CursesGuiTest, AFailedSaveIsReportedAsAnError) {
    // The reason ends in a newline. The expected text checks that only a space follows the message
    // on the line.
    const std::string reason = ": Permission denied\n";
    gui.ev_save_image.connect([reason](std::string name) { throw std::runtime_error("cannot write " + name + reason); });
    gui.handle_resize();
    gui.handle_input('p');
    const std::wstring expected = L"Error: cannot write board.png: Permission denied";
    EXPECT_EQ(message_line().substr(0, expected.size() + 1), expected + L" ");
}

TEST_F(CursesGuiTest, AnEmptyFileNameIsRefused) {
    int saves = 0;
    gui.ev_save_image.connect([&](std::string) { ++saves; });
    gui.handle_resize();
    // An empty name is rejected before ev_save_image is emitted.
    gui.save_png("");
    EXPECT_EQ(saves, 0);
    const std::wstring expected = L"Error: you must enter a filename!";
    EXPECT_EQ(message_line().substr(0, expected.size()), expected);
}

TEST_F(CursesGuiTest, VTwiceReturnsToTheSameSquareAndAPickMovesThere) {
    gui.handle_resize();
    gui.boardview.center_cursor(40, -3);
    // l moves the board cursor from (40, -3) to (41, -3) before the map is opened.
    gui.handle_input('l');
    moves.clear();
    gui.handle_input('v');
    EXPECT_TRUE(gui.chunk_view_enabled);
    EXPECT_EQ(gui.current_view, static_cast<View*>(&gui.chunkview));
    EXPECT_EQ(gui.chunkview.picked_chunk(), Coordinates(2, -1));
    gui.handle_input('V');
    EXPECT_FALSE(gui.chunk_view_enabled);
    // Leaving the map unmoved returns to (41, -3) on view column 9 + 1 = 10, and reports no move
    // because the square did not change.
    EXPECT_EQ(gui.self_cursor.to_global(), Coordinates(41, -3));
    EXPECT_EQ(gui.self_cursor.x, 10);
    EXPECT_TRUE(moves.empty());

    gui.handle_input('v');
    gui.handle_input('j');
    // After j moves the map cursor down, leaving the map reports exactly one move, to the square
    // the map chose.
    gui.handle_input(27);  // Esc leaves the map like v
    EXPECT_FALSE(gui.chunk_view_enabled);
    EXPECT_EQ(gui.self_cursor.to_global(), Coordinates(40, 8));
    EXPECT_EQ(moves, (Events{{40, 8}}));
}

TEST_F(CursesGuiTest, CapitalPAsksForTheWholeBoardAndEscOrPAgainCancelsIt) {
    int asked = 0, cancelled = 0;
    gui.ev_export_board.connect([&] { ++asked; });
    gui.ev_cancel_export.connect([&] { ++cancelled; });
    gui.handle_resize();
    gui.handle_input('P');
    EXPECT_EQ(asked, 1);
    gui.export_progress(1200, 250000);
    const std::wstring progress = L"Fetching the board: 1200/250000 chunks \u2014 Esc cancels";
    EXPECT_EQ(message_line().substr(0, progress.size()), progress);
    gui.handle_input('v');
    // While an export is running, Esc and P inside the map each cancel it and are used up by that.
    // The map stays open and no second export is asked for.
    for (int key : {27, int('P')}) {
        gui.handle_input(key);
        EXPECT_TRUE(gui.chunk_view_enabled) << "Esc cancels before it leaves the map";
        EXPECT_EQ(asked, 1);
    }
    EXPECT_EQ(cancelled, 2);
    gui.export_ended();
    // Once export_ended has been called, Esc leaves the map again and cancels nothing.
    gui.handle_input(27);
    EXPECT_FALSE(gui.chunk_view_enabled);
    EXPECT_EQ(cancelled, 2);
}

TEST_F(CursesGuiTest, TheMapTellsWhichChunksItShowsAndWhenItIsLeft) {
    std::vector<std::vector<int>> windows;
    // Records each map window the GUI reports. The second entry, all zeros, is what leaving the
    // map sends.
    gui.ev_map_window.connect([&](int x, int y, int across, int down) { windows.push_back({x, y, across, down}); });
    gui.handle_resize();
    gui.handle_input('v');
    gui.draw_board();
    gui.redraw();
    gui.handle_input('v');
    gui.draw_board();
    gui.redraw();
    // Two rows of legend under the map.
    EXPECT_EQ(windows, (std::vector<std::vector<int>>{{-9, -10, 19, 21}, {0, 0, 0, 0}}));
}

// On the map the sidebar tells of the chunk under the map cursor and the square leaving
// the map goes to; back on the board, of the board cursor.
TEST_F(CursesGuiTest, TheSidebarFollowsTheMapCursor) {
    // Searches every sidebar row, because the row a line lands on is not fixed by the test.
    const auto sidebar_shows = [](const std::wstring& text) {
        for (int row = 0; row < 23; ++row)
            if (PtyScreen::screen_text(row, 59, 20) == text) return true;
        return false;
    };
    gui.handle_resize();
    gui.redraw();
    EXPECT_TRUE(sidebar_shows(L"\u2502 Pos 0, 0         \u2502"));
    gui.handle_input('v');
    // Redrawing after each step makes the sidebar text current before it is checked.
    gui.handle_resize();  // draws everything again
    EXPECT_TRUE(sidebar_shows(L"\u2502 Pos 0, 0         \u2502")) << "unmoved, the map leaves to where we were";
    gui.handle_input(KEY_RIGHT);
    gui.handle_input(KEY_DOWN);
    gui.handle_resize();  // draws everything again
    EXPECT_TRUE(sidebar_shows(L"\u2502 Chunk 1, 1       \u2502"));
    EXPECT_TRUE(sidebar_shows(L"\u2502 Pos 24, 24       \u2502"));
    gui.handle_input('v');
    gui.handle_resize();  // draws everything again
    EXPECT_TRUE(sidebar_shows(L"\u2502 Pos 24, 24       \u2502")) << "the board cursor went there";
}

TEST_F(CursesGuiTest, StatusMessagesReplaceEachOtherAndClearAfterFiveSeconds) {
    gui.handle_resize();
    gui.show_status("first");
    gui.chunk_change_handler(Coordinates(2, -1), ChunkChange::reset);
    const std::wstring boom = L"Boom! A mine went off in chunk (2, -1); it was reset.";
    // A later message replaces "first" rather than being appended to it.
    EXPECT_EQ(message_line().substr(0, boom.size() + 1), boom + L" ");
    // A chunk out of sight is not worth a message; one in sight is.
    gui.chunk_change_handler(Coordinates(50, 50), ChunkChange::cleared);
    EXPECT_EQ(message_line().substr(0, boom.size()), boom);
    gui.chunk_change_handler(Coordinates(0, -1), ChunkChange::cleared);
    EXPECT_EQ(message_line().substr(0, 22), L"Chunk (0, -1) cleared ");
    // Just over five seconds lets the clear timer fire.
    run_for(std::chrono::milliseconds(5300));
    EXPECT_EQ(message_line(), std::wstring(80, L' '));
}

TEST_F(CursesGuiTest, AMineHitSaysWhoSetItOffAndWhere) {
    gui.handle_resize();
    message::MessageWrapper welcome;
    welcome.set_type(message::MessageWrapper::WELCOME);
    welcome.mutable_welcome()->set_version(1);
    welcome.mutable_welcome()->set_nplayers(0);
    auto* you = welcome.mutable_welcome()->mutable_you();
    you->set_id(5);
    you->set_x(0);
    you->set_y(0);
    // The welcome message sets this client's own ID to 5. A hit with that ID is then worded as
    // "You".
    gui.welcome_handler(welcome);
    struct HitCase {
        int id;
        const char* name;
        std::wstring said;
    };
    // Three naming cases: own ID, a named player, and an unnamed player, who is shown by ID as
    // eight digits.
    for (const HitCase& c : {HitCase{5, "me", L"Boom! You set off a mine at (3, -4); its chunk was reset."},
                             HitCase{7, "bob", L"Boom! bob set off a mine at (3, -4); its chunk was reset."},
                             HitCase{9, "", L"Boom! Player 00000009 set off a mine at (3, -4); its chunk was reset."}}) {
        message::MineHit hit;
        hit.set_x(3);
        hit.set_y(-4);
        hit.set_id(c.id);
        hit.set_name(c.name);
        gui.mine_hit_handler(hit);
        EXPECT_EQ(message_line().substr(0, c.said.size() + 1), c.said + L" ");
    }
}

// A message longer than the line wraps onto rows taken from the bottom of the board for
// as long as it is shown.
TEST_F(CursesGuiTest, ALongMessageWrapsOverTheBoardAndGivesTheRowsBack) {
    gui.handle_resize();
    gui.redraw();
    auto bottom = [] {
        return std::vector<std::wstring>{PtyScreen::screen_text(LINES - 3, 0, 80), PtyScreen::screen_text(LINES - 2, 0, 80),
                                         message_line()};
    };
    const auto board_rows = bottom();
    gui.show_status("Error: The font you're trying to load could not be opened or read, or is broken. (Font: "
                    "DejaVuSansMono.ttf; looked in /usr/share/fonts/truetype/dejavu, /usr/local/share/fonts)");
    // The 200-odd-character message needs three 80-column rows, so the command window grows
    // upwards from LINES - 3.
    EXPECT_EQ(gui.command.lines, 3);
    EXPECT_EQ(gui.command.starty, LINES - 3);
    const auto shown = bottom();
    EXPECT_EQ(shown[0].substr(0, 16), L"Error: The font ") << shown[0];
    EXPECT_NE(shown[1].find(L"DejaVuSansMono.ttf;"), std::wstring::npos) << shown[1];
    EXPECT_NE(shown[2].find(L"/usr/local/share/fonts)"), std::wstring::npos) << shown[2];
    // Drawing the board again leaves the message on top.
    gui.draw_board();
    // Lets the deferred board drawing run, to show that it does not overwrite the enlarged command
    // window.
    run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(bottom(), shown);
    run_for(std::chrono::milliseconds(5300));
    // After the timeout the command window shrinks back to one row and the board rows come back
    // exactly as before.
    EXPECT_EQ(gui.command.lines, 1);
    EXPECT_EQ(bottom(), board_rows);
}

TEST_F(CursesGuiTest, PlayersAreAddedMovedAndRemoved) {
    yvtest::LogCapture log;
    gui.handle_resize();
    gui.boardview.center_cursor(0, 0);

    gui.new_player_handler(yvtest::server_player(message::MessageWrapper::PLAYER_JOIN, 7, 3, -2));
    ASSERT_EQ(gui.cursors.count(7), 1u);
    // A new player's offsets start at zero.
    const CursorData seven = gui.cursors[7];
    EXPECT_EQ(seven.x, 3);
    EXPECT_EQ(seven.y, -2);
    EXPECT_EQ(seven.offset_x, 0);
    EXPECT_EQ(seven.offset_y, 0);
    EXPECT_TRUE(log.contains("Adding cursor for new player with ID 7"));

    // Coloured when drawn, by its ID while it has no name.
    run_for(std::chrono::milliseconds(50));
    const int seven_colour = gui.cursors[7].color;
    EXPECT_GE(seven_colour, colour::first_player);
    EXPECT_LT(seven_colour, colour::first_player + colour::player_pairs);
    // (3, -2) with the view at (-9, -11): column 12, row 9.
    EXPECT_EQ(PtyScreen::screen_cell(9, 36).ch, L'[');
    EXPECT_EQ(PtyScreen::screen_cell(9, 36).pair, seven_colour);
    EXPECT_EQ(PtyScreen::screen_text(5, 59, 20), L"\u2502 o 00000007       \u2502");

    // A second join with a known ID moves the existing cursor instead of adding another.
    gui.new_player_handler(yvtest::server_player(message::MessageWrapper::PLAYER_JOIN, 7, 10, 10));
    EXPECT_EQ(gui.cursors[7].x, 10);
    EXPECT_EQ(gui.cursors[7].y, 10);

    // A move for unknown ID 9 creates that player's cursor.
    gui.cursor_move_handler(yvtest::cursor_move(4, 5, 9));
    EXPECT_TRUE(log.contains("Moving cursor for 9"));
    EXPECT_EQ(gui.cursors[9].x, 4);
    EXPECT_EQ(gui.cursors[9].y, 5);
    gui.players.settle_colours();
    EXPECT_GE(gui.cursors[9].color, colour::first_player);

    const int colour_before_move = gui.cursors[7].color;
    gui.cursor_move_handler(yvtest::cursor_move(-1, -1, 7));
    EXPECT_EQ(gui.cursors[7].x, -1);
    gui.players.settle_colours();
    // Moving does not change a player's colour once it has been settled.
    EXPECT_EQ(gui.cursors[7].color, colour_before_move);

    gui.player_quit_handler(yvtest::server_player(message::MessageWrapper::PLAYER_QUIT, 7, 0, 0));
    // Quitting with an unknown ID is ignored, so exactly one cursor (9) remains.
    gui.player_quit_handler(yvtest::server_player(message::MessageWrapper::PLAYER_QUIT, 12345, 0, 0));
    EXPECT_TRUE(log.contains("Removing player with ID 7"));
    EXPECT_EQ(gui.cursors.count(7), 0u);
    EXPECT_EQ(gui.cursors.size(), 1u);
    run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(PtyScreen::screen_text(5, 59, 20), L"\u2502 o 00000009       \u2502");
    // (-1, -1) is view column 8, screen column 24, and row 10.
    EXPECT_EQ(PtyScreen::screen_cell(10, 24).ch, L' ') << "player 7 at (-1, -1) is gone";
}

TEST_F(CursesGuiTest, UpdatesArrivingTogetherAreDrawnOnce) {
    gui.handle_resize();
    gui.redraw();
    board.reads = 0;
    // A thousand requests made before the loop runs must collapse into one drawing. That drawing
    // reads each of the 19 * 23 = 437 visible squares once.
    for (int i = 0; i < 1000; ++i) gui.draw_board();
    run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(board.reads, 19 * 23);
}

TEST_F(CursesGuiTest, EveryUpdateIsOnScreenBeforeTheNextKey) {
    std::wstring seen;
    // Captures the origin square, view column 9, screen column 27, row 11, at the moment the space
    // key is handled.
    gui.ev_square_open.connect([&](int, int) { seen = PtyScreen::screen_text(11, 27, 3); });
    Square three;
    three.state = SquareState::OPENED;
    three.number = 3;
    // Runs after the first drawing, just before the key that is already waiting.
    boost::asio::post(io, [&] {
        board.put(0, 0, three);
        gui.draw_board();
    });
    screen.type(" q");
    ASSERT_TRUE(start_bounded());
    EXPECT_EQ(seen, L"[3]");
}

TEST_F(CursesGuiTest, EndOfInputStopsTheLoop) {
    yvtest::LogCapture log;
    // Hanging up the pseudo-terminal ends keyboard input, and the loop must stop without q.
    screen.hangup();
    ASSERT_TRUE(start_bounded());
    EXPECT_TRUE(log.contains("Keyboard input ended"));
}

TEST_F(CursesGuiTest, FollowsTheTerminalSize) {
    gui.handle_resize();
    screen.resize(100, 30);
    gui.handle_input(KEY_RESIZE);
    // At 100 columns the main window gets 100 - 21 = 79 and the command row moves to 29.
    EXPECT_EQ(gui.main.cols, 79);
    EXPECT_EQ(gui.sidebar.startx, 79);
    EXPECT_EQ(gui.command.starty, 29);
    EXPECT_EQ(LINES, 30);

    // A resize signal is acted on at once, without waiting for a key.
    boost::asio::post(io, [&] {
        screen.resize(90, 20);
        std::raise(SIGWINCH);
    });
    boost::asio::steady_timer stop(io, std::chrono::milliseconds(300));
    stop.async_wait([&](const boost::system::error_code&) { io.stop(); });
    ASSERT_TRUE(start_bounded());
    // At 90 x 20 the main window gets 90 - 21 = 69 columns and the command row is 19.
    EXPECT_EQ(gui.main.cols, 69);
    EXPECT_EQ(gui.command.starty, 19);
    EXPECT_EQ(PtyScreen::screen_text(0, 69, 20), L"        Yarv        ");
}

class CursesGuiTiny : public CursesGuiTest, public ::testing::WithParamInterface<std::pair<int, int>> {
protected:
    // GetParam is available in a parameterised fixture's constructor, so the terminal is made at
    // the tested size.
    CursesGuiTiny() : CursesGuiTest(GetParam().first, GetParam().second) {}
};

// Too small to play on: the screen says how large it must be, and only q is heard.
TEST_P(CursesGuiTiny, SaysHowLargeTheScreenMustBeAndHearsOnlyQ) {
    int saves = 0;
    gui.ev_save_image.connect([&](std::string) { ++saves; });
    // Every key here would change something on a usable screen: map, movement, sidebar, image,
    // help. Only the final Q ends the loop.
    screen.type(std::string("vdv") + PtyScreen::key("kcuf1") + "btpbt?" + PtyScreen::key("kf1") + "Q");
    ASSERT_TRUE(start_bounded());
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(gui.help.visible());
    EXPECT_EQ(gui.self_cursor.to_global(), Coordinates(0, 0));
    const int cols = GetParam().first;
    const int lines = GetParam().second;
    std::wstring shown;
    for (int row = 0; row < lines; ++row) shown += PtyScreen::screen_text(row, 0, cols) + L"|";
    const std::wstring notice = L"Make the terminal at least 30 x 10";
    // The notice is 34 characters, so its words are checked only when the screen has more than 44
    // cells. That skips 1 x 1, 2 x 2 and 21 x 1. Spaces and the row separators are removed so that
    // any wrapping still matches.
    if (cols * lines > static_cast<int>(notice.size()) + 10) {
        std::wstring words;
        for (wchar_t c : shown)
            if (c != L' ' && c != L'|') words += c;
        EXPECT_EQ(words, L"Maketheterminalatleast30x10") << std::wstring(shown);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CursesGuiTiny,
                         ::testing::Values(std::pair{1, 1}, std::pair{2, 2}, std::pair{15, 5}, std::pair{21, 1},
                                           std::pair{20, 6}, std::pair{29, 24}, std::pair{80, 9}));

// Resizing back and forth: the notice goes as soon as the screen is large enough.
TEST_F(CursesGuiTest, TheBoardComesBackWhenTheScreenGrows) {
    gui.handle_resize();
    screen.resize(20, 6);
    gui.handle_input(KEY_RESIZE);
    EXPECT_TRUE(gui.too_small);
    gui.show_status("not now");
    gui.draw_board();
    run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(PtyScreen::screen_text(2, 0, 20), L"Make the terminal at");
    EXPECT_EQ(PtyScreen::screen_text(3, 0, 20), L"   least 30 x 10    ");
    // While too small, the status message is not drawn on the bottom row.
    EXPECT_EQ(PtyScreen::screen_text(5, 0, 20), std::wstring(20, L' '));
    screen.resize(30, 10);
    gui.handle_input(KEY_RESIZE);
    EXPECT_FALSE(gui.too_small);
    // At 30 x 10 the sidebar starts at column 30 - 21 = 9, and the held status message reappears
    // on row 9.
    EXPECT_EQ(PtyScreen::screen_text(0, 9, 20), L"        Yarv        ");
    EXPECT_EQ(PtyScreen::screen_text(9, 0, 8), L"not now ");
}

// On a small screen the help goes one action under its keys and scrolls; every line can be read.
TEST_F(CursesGuiTest, TheHelpScrollsWhenItDoesNotFit) {
    screen.resize(40, 12);
    gui.handle_resize();
    gui.handle_input('?');
    ASSERT_TRUE(gui.help.visible());
    auto box = [] {
        std::wstring all;
        // Reads the 11 rows above the command line, where the help box is drawn.
        for (int row = 0; row < 11; ++row) all += PtyScreen::screen_text(row, 0, 40) + L"\n";
        return all;
    };
    std::wstring seen = box();
    EXPECT_NE(seen.find(L"more below: arrows, PgDn"), std::wstring::npos) << seen;
    // Pages down at most ten times, gathering every page, until the top-of-box hint shows that the
    // view has scrolled.
    for (int page = 0; page < 10 && box().find(L"more above") == std::wstring::npos; ++page) {
        gui.handle_input(KEY_NPAGE);
        seen += box();
    }
    for (const wchar_t* line : {L"arrows, h j k l", L"move (the others see where)", L"chunk map; v or Esc goes back",
                                L"save the board as board.png", L"q, Ctrl-C", L"quit (Ctrl-C asks first)",
                                L"Mouse (--mouse):", L"click on the map", L"pick that chunk"})
        EXPECT_NE(seen.find(line), std::wstring::npos) << line << "\n" << seen;
    // While the help is scrolled, arrow keys scroll it instead of closing it; any other key closes
    // it.
    gui.handle_input(KEY_UP);
    EXPECT_TRUE(gui.help.visible());
    EXPECT_NE(box().find(L"more below"), std::wstring::npos);
    gui.handle_input('x');
    EXPECT_FALSE(gui.help.visible());
}

TEST_F(CursesGuiTest, AHelpThatFitsClosesOnAnyKey) {
    screen.resize(80, 40);
    gui.handle_resize();
    gui.handle_input('?');
    // A help box that fits has nothing to scroll, so even PgDn closes it.
    gui.handle_input(KEY_NPAGE);
    EXPECT_FALSE(gui.help.visible());
}

class CursesGuiNoColours : public CursesGuiTest {
protected:
    // vt100 has no colours, so drawing must work on attributes alone.
    CursesGuiNoColours() : CursesGuiTest(80, 24, "vt100") {}
};

TEST_F(CursesGuiNoColours, DrawsWithoutColours) {
    gui.new_player_handler(yvtest::server_player(message::MessageWrapper::PLAYER_JOIN, 1, 2, 2));
    screen.type("bvvq");
    ASSERT_TRUE(start_bounded());
    // v twice left the board cursor on the origin: the player at (2, 2) is on view
    // column 11, row 13.
    EXPECT_EQ(PtyScreen::screen_text(11, 27, 3), L"[ ]");
    // The player at (2, 2) is on view column 9 + 2 = 11, screen column 33, and row 11 + 2 = 13.
    EXPECT_EQ(PtyScreen::screen_text(13, 33, 3), L"[ ]");
}

}  // namespace
