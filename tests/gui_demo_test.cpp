// The interface as a person sees it: the demonstration program (a board from memory,
// no server) runs in a real terminal, tmux, which is driven with keys and read back.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Tmux.h"

namespace {

using namespace std::chrono_literals;

// The demonstration program in a tmux window; its exit status is printed after it ends.
class TmuxDemo : public yvtest::TmuxSession {
public:
    TmuxDemo(int cols, int lines, const std::string& args = "", const std::string& input = "")
        : TmuxSession(cols, lines,
                      input + "env LC_ALL=C.UTF-8 " + std::string(YARV_BUILD_DIR) + "/gui_demo " + args + "; echo EXIT=$?") {}
};

const std::wstring YARV_TITLE = L"        Yarv        ";

TEST(GuiDemo, ShowsTheBoardSidebarAndPlayersIn80By24) {
    TmuxDemo demo(80, 24);
    ASSERT_TRUE(demo.started());
    ASSERT_TRUE(demo.wait_at(0, 59, YARV_TITLE));
    // 23 rows leave no room for the key help: a hint stands in its place.
    EXPECT_EQ(demo.at(1, 59, 20), L" You: o -           ");
    EXPECT_EQ(demo.at(2, 59, 20), L"  ? shows the keys  ");
    EXPECT_EQ(demo.at(3, 59, 20), L"       Clients      ");
    EXPECT_TRUE(demo.shows(L"\u2502 o 000000FF       \u2502"));
    EXPECT_TRUE(demo.shows(L"\u2502 o FFFFFFFF       \u2502"));
    EXPECT_TRUE(demo.shows(L"\u2502   (3, -2)        \u2502"));
    // Own cursor in the middle on the origin (opened, number 3); the player at (3, -2).
    EXPECT_EQ(demo.at(11, 27, 3), L"[3]");
    EXPECT_EQ(demo.at(9, 36, 1), L"[");
    EXPECT_EQ(demo.at(9, 38, 1), L"]");
    // The opened mine at (-5, -5).
    EXPECT_EQ(demo.at(6, 12, 3), L" * ");
    // Columns 57, 58 and 79 are never written; the message line is empty.
    for (int y = 0; y < 23; ++y) EXPECT_EQ(demo.at(y, 57, 2), L"  ") << y;
    EXPECT_EQ(demo.row(23), std::wstring(80, L' '));
    const std::string colours = demo.with_colours();
    // tmux offers 256 colours: number 1 in the blue of the board image.
    EXPECT_NE(colours.find("\x1b[38;5;33m"), std::string::npos) << "number 1 in blue";
    EXPECT_NE(colours.find("\x1b[7m"), std::string::npos) << "closed squares in reverse video";
    EXPECT_NE(colours.find("\x1b[1m"), std::string::npos) << "flags in bold";

    demo.keys("b");
    EXPECT_TRUE(yvtest::wait_until([&] { return demo.with_colours().find("\x1b[41m") != std::string::npos; }, 5s))
        << "chunk edges in red";
}

TEST(GuiDemo, KeysMoveSaveToggleAndQuit) {
    TmuxDemo demo(80, 30);
    ASSERT_TRUE(demo.started());
    ASSERT_TRUE(demo.wait_at(0, 59, YARV_TITLE));
    ASSERT_TRUE(demo.wait_for_text(L"\u2502 Pos 0, 0         \u2502"));

    demo.keys("Right");
    demo.keys("C-Down");
    demo.keys("a");
    EXPECT_TRUE(demo.wait_for_text(L"\u2502 Pos 0, 5         \u2502"));
    EXPECT_EQ(demo.at(19, 27, 1), L"[");
    demo.keys("0");
    EXPECT_TRUE(demo.wait_for_text(L"\u2502 Pos 0, 0         \u2502"));

    demo.keys("p");
    EXPECT_TRUE(demo.wait_at(29, 0, L"Error: this demonstration writes no images "));

    demo.keys("t");
    EXPECT_TRUE(demo.wait_at(14, 39, L"["));
    EXPECT_FALSE(demo.shows(L"Yarv"));
    EXPECT_EQ(demo.at(29, 0, 6), L"Error:") << "the message stays";
    demo.keys("t");
    EXPECT_TRUE(demo.wait_at(0, 59, YARV_TITLE));
    EXPECT_EQ(demo.at(14, 27, 1), L"[");

    // The chunk map over two rows of legend: chunk (0, 0), the origin and our own,
    // finished under the map cursor; the players at (-4, 5) and (3, -2) mark chunks
    // (-1, 0) and (0, -1). Leaving without moving the map cursor returns to the same
    // square; moving it one chunk down goes to the middle of that chunk.
    demo.keys("v");
    EXPECT_TRUE(demo.wait_at(13, 24, L" o [@]"));
    EXPECT_EQ(demo.at(12, 27, 3), L" o ");
    EXPECT_TRUE(demo.shows(L" @  you")) << "the legend";
    demo.keys("v");
    EXPECT_TRUE(demo.wait_for_text(L"\u2502 Pos 0, 0         \u2502"));
    EXPECT_EQ(demo.at(14, 27, 1), L"[");
    demo.keys("v");
    demo.keys("Down");
    demo.keys("v");
    EXPECT_TRUE(demo.wait_for_text(L"\u2502 Pos 8, 24        \u2502"));
    EXPECT_EQ(demo.at(14, 27, 1), L"[");

    demo.keys("q");
    EXPECT_TRUE(demo.wait_for_text(L"EXIT=0"));
    EXPECT_FALSE(demo.shows(L"Yarv")) << "the terminal is restored";
}

TEST(GuiDemo, FollowsTheTerminalSizeDownToAlmostNothing) {
    TmuxDemo demo(80, 24);
    ASSERT_TRUE(demo.started());
    ASSERT_TRUE(demo.wait_at(0, 59, YARV_TITLE));
    demo.resize(100, 30);
    EXPECT_TRUE(demo.wait_at(0, 79, YARV_TITLE)) << "redrawn without waiting for a key:\n" << demo.text();
    EXPECT_EQ(demo.at(14, 39, 1), L"[");
    demo.keys("d");
    demo.keys("v");
    ASSERT_TRUE(demo.wait_for_text(L"cursor")) << "the map's legend\n" << demo.text();
    // Through a terminal too small to play (where only q is heard) and back to full size
    // on the chunk map: chunk (0, 0), finished, under the map cursor in the middle, and
    // the sidebar as the board view left it.
    demo.resize(5, 2);
    demo.resize(80, 24);
    EXPECT_TRUE(demo.wait_at(10, 24, L" o [@]"));
    EXPECT_TRUE(demo.wait_at(0, 59, YARV_TITLE));
    demo.keys("v");
    EXPECT_TRUE(demo.wait_at(11, 27, L"["));
    demo.keys("q");
    EXPECT_TRUE(demo.wait_for_text(L"EXIT=0"));
}

TEST(GuiDemo, ManyPlayersFillTheSidebarHarmlessly) {
    TmuxDemo demo(80, 24, "--players 40");
    ASSERT_TRUE(demo.started());
    ASSERT_TRUE(demo.wait_at(0, 59, YARV_TITLE));
    EXPECT_EQ(demo.at(3, 59, 20), L"       Clients      ");
    EXPECT_EQ(demo.at(11, 59, 20), L"\u2502 +39 more         \u2502");
    EXPECT_EQ(demo.at(17, 59, 6), L"\u2502 Pos ");
    EXPECT_EQ(demo.row(23), std::wstring(80, L' '));
    demo.keys("q");
    EXPECT_TRUE(demo.wait_for_text(L"EXIT=0"));
}

// Standard input that ends or cannot be waited on stops the interface, which restores
// the terminal, instead of leaving it spinning.
TEST(GuiDemo, EndOfInputEndsTheProgram) {
    for (const std::string input : {"true | ", "exec </dev/null; "}) {
        TmuxDemo demo(80, 24, "", input);
        ASSERT_TRUE(demo.started());
        EXPECT_TRUE(demo.wait_for_text(L"EXIT=0")) << input;
        EXPECT_FALSE(demo.shows(L"Yarv")) << input;
    }
}

}  // namespace
