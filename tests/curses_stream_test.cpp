/*
 * Tests the stream interface of Window, which writes text, numbers, moves and attributes into a
 * curses window, and the CursesSetupTeardown object that starts curses. Each test creates a
 * PtyScreen before any Window, so curses has a terminal to draw on. The first group checks where
 * text lands at the last column with and without nowrap, and that text is cut at the bottom-right
 * cell. Later groups check attributes and colours, window geometry including windows that do not
 * fit, the colour palette, and that terminal modes are restored afterwards.
 */
#include "Window.h"

#include <termios.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <gtest/gtest.h>

#include "PtyScreen.h"
#include "Colours.h"
#include "CursesSetupTeardown.h"
#include "CursesStream.h"

using yv::AttrOff;
using yv::AttrOn;
using yv::Move;
using yv::Window;
using yvtest::PtyScreen;

namespace {

// Each case writes text from start_column on row 0 of a 10 x 3 window. It then checks the first
// two rows and the curses cursor.
struct FlowCase {
    const char* name;
    bool nowrap;
    int start_column;
    std::wstring text;
    std::wstring row0;  // columns 0..9 of row 0 afterwards
    std::wstring row1;  // columns 0..9 of row 1
    int cursor_y;
    int cursor_x;
};

class CursesStreamTest : public ::testing::TestWithParam<FlowCase> {};

// Runs of ASCII and single characters take different paths to curses; they must land
// in the same places.
TEST_P(CursesStreamTest, TextFlowsOrStopsAtTheLastColumn) {
    const FlowCase& c = GetParam();
    PtyScreen screen(80, 24);
    Window win(0, 0, 10, 3);
    win.nowrap = c.nowrap;
    win << Move(Vec(c.start_column, 0)) << c.text;
    const int y = getcury(win.win);
    const int x = getcurx(win.win);
    EXPECT_EQ(PtyScreen::text(win, 0, 0, 10), c.row0);
    EXPECT_EQ(PtyScreen::text(win, 1, 0, 10), c.row1);
    EXPECT_EQ(y, c.cursor_y);
    EXPECT_EQ(x, c.cursor_x);
}

INSTANTIATE_TEST_SUITE_P(
    Flow, CursesStreamTest,
    ::testing::Values(
        FlowCase{"nowrap_drops_last_column", true, 7, L"abc", L"       ab ", L"          ", 0, 9},
        FlowCase{"nowrap_drops_last_column_one_by_one", true, 7, L"a\u2502c", L"       a\u2502 ", L"          ", 0, 9},
        FlowCase{"nowrap_drops_everything_past_it", true, 7, L"abcdef", L"       ab ", L"          ", 0, 9},
        FlowCase{"wrap_fills_last_column", false, 7, L"abc", L"       abc", L"          ", 1, 0},
        FlowCase{"wrap_one_by_one", false, 7, L"a\u2502c", L"       a\u2502c", L"          ", 1, 0},
        FlowCase{"wrap_continues_on_next_row", false, 7, L"abcde", L"       abc", L"de        ", 1, 2},
        FlowCase{"full_line_ends_its_row", false, 0, L"0123456789", L"0123456789", L"          ", 1, 0},
        FlowCase{"short_run_stays", false, 2, L"xy", L"  xy      ", L"          ", 0, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Text that runs past the bottom-right cell is cut there, not piled into that cell.
TEST(CursesStream, TextRunningOffTheWindowIsCut) {
    PtyScreen screen(80, 24);
    Window win(0, 0, 10, 3);
    // The run from (5, 2) fills columns 5 to 9 of the last row. The second string and the number
    // that follow are dropped.
    win << Move(Vec(5, 2)) << L"abcde" << L"fgh\u2502" << 12;
    EXPECT_EQ(PtyScreen::text(win, 2, 0, 10), L"     abcde");
    win << Move(Vec(9, 2)) << L"Z";
    EXPECT_EQ(PtyScreen::text(win, 2, 0, 10), L"     abcde") << "the cursor did not leave the corner";
    // x lands on the last cell of row 1 and yz wraps onto the start of row 2.
    win << Move(Vec(9, 1)) << L"xyz";
    EXPECT_EQ(PtyScreen::text(win, 1, 9, 1), L"x");
    EXPECT_EQ(PtyScreen::text(win, 2, 0, 10), L"yz   abcde");
    // From column 8, "12" overwrites d and e, including the corner cell.
    win << Move(Vec(8, 2)) << L"12";
    EXPECT_EQ(PtyScreen::text(win, 2, 0, 10), L"yz   abc12") << "written again after a move elsewhere";
}

TEST(CursesStream, WritesWhereMovedWithTheAttributesOn) {
    PtyScreen screen(80, 24);
    Window win(0, 0, 20, 5);
    win << Move(Vec(6, 2)) << "x";
    EXPECT_EQ(PtyScreen::cell(win, 2, 6).ch, L'x');

    win << Move(Vec(0, 3)) << +yv::Bold << L"B" << -yv::Bold << L"n" << AttrOn(A_REVERSE) << 42 << AttrOff(A_REVERSE);
    EXPECT_TRUE(PtyScreen::cell(win, 3, 0).attrs & A_BOLD);
    EXPECT_FALSE(PtyScreen::cell(win, 3, 1).attrs & A_BOLD);
    EXPECT_EQ(PtyScreen::text(win, 3, 2, 2), L"42");
    EXPECT_TRUE(PtyScreen::cell(win, 3, 2).attrs & A_REVERSE);

    // The narrow string is read as UTF-8, so the two bytes become one wide character.
    win << Move(Vec(0, 4)) << std::string("caf\xc3\xa9 ") << -7;
    EXPECT_EQ(PtyScreen::text(win, 4, 0, 7), L"caf\u00e9 -7");

    // Erase clears the whole window, including text written earlier.
    win << yv::Erase;
    EXPECT_EQ(PtyScreen::cell(win, 2, 6).ch, L' ');
}

TEST(CursesStream, AColourLastsUntilItsEndAndLeavesOtherAttributes) {
    PtyScreen screen(80, 24);
    Window win(0, 0, 20, 5);
    win << Move(Vec(0, 1)) << +yv::Bold << yv::Colour(yv::colour::green) << L"a" << yv::Colour(yv::colour::red) << L"b"
        << yv::ColourEnd << L"c" << -yv::Bold;
    EXPECT_EQ(PtyScreen::cell(win, 1, 0).pair, yv::colour::green);
    EXPECT_EQ(PtyScreen::cell(win, 1, 1).pair, yv::colour::red);
    EXPECT_EQ(PtyScreen::cell(win, 1, 2).pair, 0);
    for (int x = 0; x < 3; ++x) EXPECT_TRUE(PtyScreen::cell(win, 1, x).attrs & A_BOLD) << x;
}

TEST(CursesStream, NormalSwitchesNothingOnOrOff) {
    PtyScreen screen(80, 24);
    Window win(0, 0, 20, 5);
    // Switching Normal on or off leaves Bold as it was.
    win << Move(Vec(0, 0)) << +yv::Bold << L"a" << +yv::Normal << L"b" << -yv::Normal << L"c" << -yv::Bold << L"d";
    for (int x = 0; x < 3; ++x) EXPECT_TRUE(PtyScreen::cell(win, 0, x).attrs & A_BOLD) << x;
    EXPECT_FALSE(PtyScreen::cell(win, 0, 3).attrs & A_BOLD);
}

TEST(Window, RecordsItsGeometry) {
    PtyScreen screen(80, 24);
    // On 80 x 24 this is column 60 and 23 rows.
    Window side(COLS - 20, 0, 20, LINES - 1);
    EXPECT_EQ(side.startx, 60);
    EXPECT_EQ(side.starty, 0);
    EXPECT_EQ(side.cols, 20);
    EXPECT_EQ(side.lines, 23);
    EXPECT_FALSE(side.refresh_fn);

    side.resize(3, 4, 10, 5);
    EXPECT_EQ(side.startx, 3);
    EXPECT_EQ(side.starty, 4);
    EXPECT_EQ(side.cols, 10);
    EXPECT_EQ(side.lines, 5);
    EXPECT_EQ(getbegx(side.win), 3);
    EXPECT_EQ(getbegy(side.win), 4);
    EXPECT_EQ(getmaxx(side.win), 10);
    EXPECT_EQ(getmaxy(side.win), 5);

    // A Window wrapped around an existing curses window takes its geometry from that window.
    Window wrapped(side.win);
    EXPECT_EQ(wrapped.startx, 3);
    EXPECT_EQ(wrapped.lines, 5);
    EXPECT_FALSE(wrapped.refresh_fn);

    // A default Window records no size but writes to a window covering the whole screen.
    Window full;
    EXPECT_EQ(full.cols, 0);
    EXPECT_EQ(getmaxx(full.win), 80);
}

// A window that cannot be placed on the screen has nowhere to write; it comes back
// when a later size fits.
TEST(Window, GeometryThatDoesNotFitDropsOutputUntilItFits) {
    PtyScreen screen(30, 10);
    // A negative width gives no curses window; writing, erasing and refreshing it must all do
    // nothing.
    Window none(0, 0, -5, 9);
    EXPECT_EQ(none.win, nullptr);
    none << Move(Vec(1, 1)) << L"lost" << yv::Erase << yv::Refresh;

    Window win(0, 0, 10, 5);
    // Starting at column 25, 10 columns would run past the 30-column screen. The window is
    // dropped, but the asked-for geometry is kept.
    win.resize(25, 0, 10, 5);  // past the right edge
    EXPECT_EQ(win.win, nullptr);
    EXPECT_EQ(win.startx, 25);
    win << L"lost" << yv::Refresh;
    EXPECT_EQ(win.gety(), 0);

    win.resize(20, 5, 10, 5);
    ASSERT_NE(win.win, nullptr);
    win << Move(Vec(0, 0)) << L"back" << yv::Refresh;
    EXPECT_EQ(PtyScreen::screen_text(5, 20, 4), L"back");
    EXPECT_EQ(PtyScreen::screen_text(1, 0, 5), L"     ");
}

TEST(CursesSetupTeardown, DefinesThePalette) {
    PtyScreen screen(80, 24);
    ASSERT_TRUE(has_colors());
    struct Pair {
        short number, fg, bg;
    };
    const Pair palette[] = {{1, 7, -1},  {2, 4, -1},  {3, 6, -1}, {4, 2, -1}, {5, 5, -1}, {6, 1, -1}, {7, 0, 7},
                            {8, 4, 7},   {9, 6, 7},   {10, 2, 7}, {11, 5, 7}, {12, 1, 7}, {13, 0, 1}, {14, 4, 1},
                            {15, 6, 1},  {16, 2, 1},  {17, 5, 1}, {18, 7, 1}, {19, 0, 2}};
    for (const Pair& p : palette) {
        short fg = 99, bg = 99;
        // 99 is outside the palette, so a pair that was never defined shows up as a mismatch.
        pair_content(p.number, &fg, &bg);
        EXPECT_EQ(fg, p.fg) << "pair " << p.number;
        EXPECT_EQ(bg, p.bg) << "pair " << p.number;
    }
}

TEST(CursesSetupTeardown, WorksWithoutColours) {
    PtyScreen screen(80, 24, "vt100");
    EXPECT_FALSE(has_colors());
    Window win(0, 0, 10, 2);
    // Colour attributes must not stop the text from appearing on a terminal without colours.
    win << AttrOn(COLOR_PAIR(13)) << L"ok" << AttrOff(COLOR_PAIR(13)) << yv::Refresh;
    EXPECT_EQ(PtyScreen::screen_text(0, 0, 2), L"ok");
}

TEST(CursesSetupTeardown, RestoresTheTerminalAtItsEnd) {
    termios before{};
    termios during{};
    termios after{};
    {
        PtyScreen screen(80, 24);
        // While the screen is up, canonical mode and echo are off.
        tcgetattr(screen.slave(), &during);
        EXPECT_FALSE(during.c_lflag & ICANON);
        EXPECT_FALSE(during.c_lflag & ECHO);
    }
    // A second screen on a fresh terminal shows the modes it started with come back.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    tcgetattr(slave, &before);
    // The streams use duplicates of the slave descriptor, so closing them leaves slave open for
    // the final tcgetattr.
    FILE* out = fdopen(dup(slave), "w");
    FILE* in = fdopen(dup(slave), "r");
    // Reads everything curses writes to the master side, so its output cannot block on a full
    // pseudo-terminal buffer. The loop ends after 200 ms with nothing to read.
    std::thread drain([master] {
        char buffer[4096];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 200) > 0 && read(master, buffer, sizeof buffer) > 0) {}
    });
    {
        yv::CursesSetupTeardown cst(out, in, "xterm-256color");
        EXPECT_FALSE(isendwin());
    }
    tcgetattr(slave, &after);
    drain.join();
    // Only ICANON and ECHO are compared, the modes curses changed while it was running.
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
    fclose(out);
    fclose(in);
    close(slave);
    close(master);
}

TEST(CursesSetupTeardown, UnknownTerminalIsAnErrorNotAnExit) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    FILE* out = fdopen(dup(slave), "w");
    FILE* in = fdopen(dup(slave), "r");
    {
#if defined(__SANITIZE_ADDRESS__)
        // Curses keeps the little it allocated for a terminal it could not start.
        __lsan::ScopedDisabler curses_keeps_its_own;
#endif
        // Starting curses for an unknown terminal type must throw, so the caller can handle it.
        EXPECT_THROW(yv::CursesSetupTeardown(out, in, "no-such-terminal-type"), std::runtime_error);
    }
    fclose(out);
    fclose(in);
    close(slave);
    close(master);
}

}  // namespace
