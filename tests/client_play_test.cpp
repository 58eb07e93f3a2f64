// The client as a player meets it, in tmux against a real server on 127.0.0.1: keys in
// either case, the help, the quit question, signals, the status line, the mouse, resizes and small terminals,
// the chunk map and terminals without colour, without UTF-8 or without cursor movement.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "TestSupport.h"
#include "Tmux.h"

namespace {

using namespace std::chrono_literals;

constexpr char OPENED = '\x01';
constexpr char MINE = '\x08';

// Chunks -1..2 x -1..1 that nothing depends on chance in:
// - (0, 0): one mine at global (1, 0), all closed;
// - (-1, 0): all opened but global (-8, 8), which is closed and mine-free;
// - (1, 1): finished, every square opened;
// - (2, 0): a mine at global (32, 0) and one opened square at global (37, 5).
std::string play_board() {
    std::map<std::pair<int, int>, std::string> chunks;
    for (int cx = -1; cx <= 2; ++cx)
        for (int cy = -1; cy <= 1; ++cy) chunks[{cx, cy}] = std::string(256, '\0');
    chunks[{0, 0}][1] = MINE;
    chunks[{-1, 0}] = std::string(256, OPENED);
    chunks[{-1, 0}][8 * 16 + 8] = '\0';
    chunks[{1, 1}] = std::string(256, OPENED);
    chunks[{2, 0}][0] = MINE;
    chunks[{2, 0}][5 * 16 + 5] = OPENED;
    return yvtest::save_file(chunks);
}

// Players play in 80 x 30, tall enough for the sidebar to list two other players and
// still show the position. The origin square sits in the middle of the 59 x 29 board
// area: view column 9 (screen columns 27..29), row MID. The map keeps two rows for its
// legend: its middle cell is in the same columns, on row MAP_MID.
constexpr int COLS = 80;
constexpr int LINES = 30;
constexpr int MID = 14;
constexpr int MAP_MID = 13;
constexpr int STATUS = LINES - 1;

// A server of its own on the board above.
struct PlayServer {
    PlayServer() : server((yvtest::write_file(dir.file("board.yv"), play_board()), dir.path()), {"-g", "board.yv"}) {}
    yvtest::TempDir dir;
    yvtest::ServerProcess server;
};

// The directory is a base so that it exists before the session starts in it.
struct PlayerDir {
    yvtest::TempDir dir;
};

// A client in its own directory; its process ID lands in the file "pid" there.
class Player : public PlayerDir, public yvtest::TmuxSession {
public:
    Player(int port, int cols = COLS, int lines = LINES, const std::string& env = "LC_ALL=C.UTF-8",
           const std::string& args = "")
        : TmuxSession(cols, lines,
                      "cd " + dir.path() + " && env HOME=" + dir.path() + " " + env + " sh -c 'echo $$ > pid; exec " +
                          YARV_BINARY + " --host 127.0.0.1 -p " + std::to_string(port) + " " + args +
                          "'; echo EXIT=$?") {}

    // Waits until the client has drawn its sidebar and received the board.
    bool ready(int title_col = 59) {
        return wait_at(0, title_col, L"        Yarv        ", 10s) && wait_for_text(L"Pos 0, 0");
    }
    bool at_pos(const std::wstring& pos) { return wait_for_text(L"Pos " + pos); }
    int pid() {
        int value = 0;
        yvtest::wait_until([&] { return (value = std::atoi(yvtest::read_file(dir.file("pid")).c_str())) > 0; }, 5s);
        return value;
    }
    bool alternate_screen() { return flag("alternate_on"); }
    // Whether the client asked the terminal for mouse reports.
    bool mouse_on() { return flag("mouse_any_flag"); }
    bool message_shown(const std::wstring& text) { return wait_at(STATUS, 0, text); }

private:
    bool flag(const std::string& name) {
        return tmux({"display-message", "-p", "-t", "main", "#{" + name + "}"}).out == "1\n";
    }
};

// A colour other than the default in an SGR sequence: 30-37, 38, 40-47, 48, 90-97, 100-107.
bool has_colour(const std::string& screen) {
    static const std::regex colour(R"(\x1b\[([0-9]+;)*(3[0-8]|4[0-8]|9[0-7]|10[0-7])(;[0-9]+)*m)");
    return std::regex_search(screen, colour);
}

// The first row where two screens differ.
std::string first_difference(const std::vector<std::wstring>& a, const std::vector<std::wstring>& b) {
    for (size_t row = 0; row < std::max(a.size(), b.size()); ++row) {
        const std::wstring ra = row < a.size() ? a[row] : L"(none)";
        const std::wstring rb = row < b.size() ? b[row] : L"(none)";
        if (ra != rb) return "row " + std::to_string(row) + ":\n" + yvtest::to_utf8(ra) + "\n" + yvtest::to_utf8(rb);
    }
    return "no difference";
}

void keys(Player& p, std::initializer_list<const char*> ks) {
    for (const char* k : ks) p.keys(k);
}

// An X10 mouse report, as a terminal sends it: button code, column and row, each + 32
// (columns and rows counted from 1).
void mouse(yvtest::TmuxSession& p, int button, int col, int row) {
    auto hex = [](int v) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", v);
        return std::string(buf);
    };
    p.tmux({"send-keys", "-t", "main", "-H", "1b", "5b", "4d", hex(32 + button), hex(33 + col), hex(33 + row)});
}

}  // namespace

TEST(ClientPlay, MovementKeysInEitherCaseAndWhoIsTold) {
    PlayServer s;
    Player a(s.server.port());
    ASSERT_TRUE(a.ready()) << a.text();
    Player b(s.server.port());
    ASSERT_TRUE(b.ready()) << b.text();
    ASSERT_TRUE(b.wait_for_text(L"(0, 0)"));

    struct Step {
        const char* key;
        std::wstring pos;
        bool announced;
    };
    const Step steps[] = {
        {"l", L"1, 0", true},   {"j", L"1, 1", true},   {"h", L"0, 1", true},   {"k", L"0, 0", true},
        {"L", L"5, 0", true},   {"J", L"5, 5", true},   {"H", L"0, 5", true},   {"K", L"0, 0", true},
        {"C-Right", L"5, 0", true}, {"D", L"6, 0", false}, {"S", L"6, 1", false}, {"A", L"5, 1", false},
        {"W", L"5, 0", false},  {"Right", L"6, 0", true}, {"C", L"6, 0", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        a.keys(step.key);
        EXPECT_TRUE(a.at_pos(step.pos)) << a.text();
        if (step.announced) {
            EXPECT_TRUE(b.wait_for_text(L"(" + step.pos + L")")) << b.text();
        }
    }
    // The quiet letters moved a to (5, 0) and back without b hearing of it: b last heard (5, 0)
    // from Ctrl-Right, then (6, 0) from Right, and C centres where a already is.
    EXPECT_FALSE(b.shows(L"(6, 1)"));
}

TEST(ClientPlay, CommandKeysInEitherCaseAndEnterOpens) {
    PlayServer s;
    Player a(s.server.port());
    std::filesystem::copy_file(std::string(YARV_BUILD_DIR) + "/berry.pcf.gz", a.dir.file("berry.pcf.gz"));
    ASSERT_TRUE(a.ready()) << a.text();
    // The origin square is drawn at column 27, row 11.
    a.keys("Enter");
    EXPECT_TRUE(a.wait_at(MID, 28, L"1")) << a.text();
    keys(a, {"l", "l", "f"});
    EXPECT_TRUE(a.wait_at(MID, 34, L"#")) << a.text();
    // F follows a player rather than flagging.
    a.keys("F");
    EXPECT_TRUE(a.message_shown(L"Nobody else is here")) << a.text();
    EXPECT_TRUE(a.wait_at(MID, 34, L"#")) << a.text();
    a.keys("f");
    EXPECT_TRUE(a.wait_at(MID, 34, L" ")) << a.text();
    a.keys("T");
    EXPECT_TRUE(a.wait_until_gone(L"Yarv")) << a.text();
    a.keys("t");
    EXPECT_TRUE(a.wait_for_text(L"Yarv"));
    a.keys("P");
    EXPECT_TRUE(a.message_shown(L"Board image written to 'board.png'.")) << a.text();
    a.keys("Q");
    EXPECT_TRUE(a.wait_for_text(L"EXIT=0")) << a.text();
}

TEST(ClientPlay, HelpOverlayOpensWithQuestionMarkOrF1AndAnyKeyClosesIt) {
    PlayServer s;
    Player a(s.server.port());
    ASSERT_TRUE(a.ready()) << a.text();
    const auto before = a.looks();
    for (const char* opener : {"?", "F1"}) {
        SCOPED_TRACE(opener);
        a.keys(opener);
        EXPECT_TRUE(a.wait_for_text(L"Help - any key closes it")) << a.text();
        EXPECT_TRUE(a.shows(L"right click")) << "mouse actions are listed";
        EXPECT_TRUE(a.shows(L"Ctrl-L")) << a.text();
        // The key that closes the help does nothing else: q does not quit.
        a.keys("q");
        EXPECT_TRUE(a.wait_until_gone(L"Help - any key closes it")) << a.text();
        EXPECT_TRUE(yvtest::wait_until([&] { return a.looks() == before; }, 5s)) << a.text();
    }
    EXPECT_FALSE(a.shows(L"EXIT="));
}

TEST(ClientPlay, CtrlCAsksBeforeQuittingAndCtrlLRedraws) {
    PlayServer s;
    Player a(s.server.port());
    ASSERT_TRUE(a.ready()) << a.text();
    const auto before = a.looks();
    a.keys("C-l");
    EXPECT_TRUE(yvtest::wait_until([&] { return a.looks() == before; }, 5s)) << a.text();

    a.keys("C-c");
    EXPECT_TRUE(a.message_shown(L"Quit? (y/n)")) << a.text();
    a.keys("n");
    EXPECT_TRUE(a.wait_until_gone(L"Quit? (y/n)")) << a.text();
    a.keys("l");
    EXPECT_TRUE(a.at_pos(L"1, 0")) << "the answer was only an answer, and the client goes on";
    a.keys("C-c");
    EXPECT_TRUE(a.message_shown(L"Quit? (y/n)")) << a.text();
    a.keys("y");
    EXPECT_TRUE(a.wait_for_text(L"EXIT=0")) << a.text();
    EXPECT_FALSE(a.alternate_screen());
}

TEST(ClientPlay, TermHupAndQuitSignalsRestoreTheTerminalAndExitOne) {
    PlayServer s;
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        Player a(s.server.port());
        ASSERT_TRUE(a.ready()) << a.text();
        ASSERT_TRUE(a.alternate_screen());
        ASSERT_EQ(::kill(a.pid(), sig), 0);
        EXPECT_TRUE(a.wait_for_text(L"EXIT=1")) << a.text();
        EXPECT_TRUE(a.shows(L"Stopped by signal SIG")) << a.text();
        EXPECT_FALSE(a.alternate_screen());
        EXPECT_FALSE(a.shows(L"Yarv"));
    }
    // Ctrl-\ from the keyboard is SIGQUIT as well.
    Player a(s.server.port());
    ASSERT_TRUE(a.ready()) << a.text();
    a.keys("C-\\");
    EXPECT_TRUE(a.wait_for_text(L"EXIT=1")) << a.text();
    EXPECT_FALSE(a.alternate_screen());
}

TEST(ClientPlay, StatusLineTellsOfMinesClearedChunksAndPlayersThenClears) {
    PlayServer s;
    Player a(s.server.port());
    ASSERT_TRUE(a.ready()) << a.text();
    a.keys("e");
    EXPECT_TRUE(a.message_shown(L"No mine has gone off since you came")) << a.text();

    // Another player joins, sets off the mine at (1, 0) in chunk (0, 0), where nothing
    // was opened yet, and leaves.
    {
        Player b(s.server.port(), COLS, LINES, "LC_ALL=C.UTF-8", "--name bob");
        ASSERT_TRUE(b.ready()) << b.text();
        EXPECT_TRUE(a.wait_at(STATUS, 0, L"bob joined")) << a.text();
        b.keys("l");
        ASSERT_TRUE(b.at_pos(L"1, 0"));
        b.keys("Space");
        EXPECT_TRUE(b.message_shown(L"Boom! You set off a mine at (1, 0); its chunk was reset.")) << b.text();
        EXPECT_TRUE(a.message_shown(L"Boom! bob set off a mine at (1, 0); its chunk was reset.")) << a.text();
        b.keys("q");
        EXPECT_TRUE(b.wait_for_text(L"EXIT=0"));
        EXPECT_TRUE(a.wait_for_text(L"bob left")) << a.text();
    }

    // The last closed square of chunk (-1, 0), at (-8, 8).
    keys(a, {"H", "h", "h", "h", "J", "j", "j", "j"});
    ASSERT_TRUE(a.at_pos(L"-8, 8"));
    a.keys("Space");
    EXPECT_TRUE(a.message_shown(L"Chunk (-1, 0) cleared")) << a.text();

    // The keys that find the action: chunk (2, 0) is the only one being played now, at
    // its opened (37, 5), and of the closed squares beside it (36, 6) is nearest to us at
    // (-8, 8); the last mine went off at (1, 0).
    a.keys("u");
    EXPECT_TRUE(a.message_shown(L"Went to the nearest unfinished chunk at (36, 6)")) << a.text();
    EXPECT_TRUE(a.at_pos(L"36, 6")) << a.text();
    a.keys("e");
    EXPECT_TRUE(a.message_shown(L"Went to the last explosion at (1, 0)")) << a.text();
    EXPECT_TRUE(a.at_pos(L"1, 0")) << a.text();

    // The mine at (32, 0), in chunk (2, 0) which has an opened square.
    a.keys("0");
    keys(a, {"L", "L", "L", "L", "L", "L", "l", "l"});
    ASSERT_TRUE(a.at_pos(L"32, 0"));
    a.keys("Space");
    EXPECT_TRUE(a.message_shown(L"Boom! You set off a mine at (32, 0); its chunk was reset.")) << a.text();
    // Shown for five seconds, then gone.
    EXPECT_TRUE(a.wait_until_gone(L"Boom!", 9s)) << a.text();
    EXPECT_TRUE(a.row(STATUS).find_first_not_of(L' ') == std::wstring::npos) << a.text();
}

// Below the size played on the screen says how large it must be, and only q is heard;
// the game is back as soon as the terminal is large enough. On a small one the help
// scrolls and a long message takes two rows.
TEST(ClientPlay, SmallTerminalsSayWhatTheyNeedAndStillTellEverything) {
    PlayServer s;
    Player a(s.server.port(), 20, 6);
    ASSERT_TRUE(a.wait_at(2, 0, L"Make the terminal at")) << a.text();
    EXPECT_TRUE(a.wait_at(3, 3, L"least 30 x 10")) << a.text();
    a.resize(40, 12);
    ASSERT_TRUE(a.wait_at(0, 19, L"        Yarv        ")) << a.text();

    a.keys("?");
    ASSERT_TRUE(a.wait_for_text(L"Help - any key closes it")) << a.text();
    EXPECT_TRUE(a.wait_for_text(L"more below: arrows, PgDn")) << a.text();
    std::wstring seen;
    for (int page = 0; page < 10 && !a.shows(L"more above"); ++page) {
        const auto before = a.rows();
        for (const auto& row : before) seen += row + L"\n";
        a.keys("NPage");
        ASSERT_TRUE(yvtest::wait_until([&] { return a.rows() != before; }, 5s)) << a.text();
    }
    for (const auto& row : a.rows()) seen += row + L"\n";
    for (const wchar_t* line : {L"quit (Ctrl-C asks first)", L"chunk map; v or Esc goes back", L"save the board as board.png",
                                L"Mouse (--mouse):", L"pick that chunk"})
        EXPECT_NE(seen.find(line), std::wstring::npos) << yvtest::to_utf8(line) << "\n" << yvtest::to_utf8(seen);
    a.keys("x");
    EXPECT_TRUE(a.wait_until_gone(L"Help - any key closes it")) << a.text();

    // The mine at (1, 0): the whole message, over two rows. (Four rows more show the
    // position in the sidebar.)
    a.resize(40, 16);
    ASSERT_TRUE(a.ready(19)) << a.text();
    a.keys("l");
    ASSERT_TRUE(a.at_pos(L"1, 0"));
    a.keys("Space");
    EXPECT_TRUE(a.wait_at(14, 0, L"Boom! You set off a mine at (1, 0); its")) << a.text();
    EXPECT_TRUE(a.wait_at(15, 0, L"chunk was reset.")) << a.text();

    a.resize(20, 6);
    ASSERT_TRUE(a.wait_for_text(L"least 30 x 10")) << a.text();
    a.keys("q");
    EXPECT_TRUE(a.wait_for_text(L"EXIT=0")) << a.text();
    EXPECT_FALSE(a.alternate_screen());
}

TEST(ClientPlay, MouseIsOffUnlessAskedFor) {
    PlayServer s;
    Player plain(s.server.port());
    ASSERT_TRUE(plain.ready()) << plain.text();
    EXPECT_FALSE(plain.mouse_on()) << "without --mouse the terminal keeps the mouse for selecting text";

    Player a(s.server.port(), COLS, LINES, "LC_ALL=C.UTF-8", "--mouse");
    ASSERT_TRUE(a.ready()) << a.text();
    EXPECT_TRUE(a.mouse_on());
    // Left click on the square drawn at columns 33..35 of row 11: global (2, 0), opened.
    mouse(a, 0, 34, MID);
    mouse(a, 3, 34, MID);
    EXPECT_TRUE(a.at_pos(L"2, 0")) << a.text();
    EXPECT_TRUE(a.wait_at(MID, 34, L"1")) << a.text();
    EXPECT_TRUE(plain.wait_for_text(L"(2, 0)")) << "a click is announced";
    // Right click one square further flags it.
    mouse(a, 2, 37, MID);
    mouse(a, 3, 37, MID);
    EXPECT_TRUE(a.at_pos(L"3, 0")) << a.text();
    EXPECT_TRUE(a.wait_at(MID, 37, L"#")) << a.text();
    // The wheel scrolls the view three rows.
    mouse(a, 65, 34, MID);
    EXPECT_TRUE(a.at_pos(L"3, 3")) << a.text();
    // On the map a click picks a chunk: cell (10, 14) is chunk (1, 1).
    a.keys("v");
    mouse(a, 0, 31, MAP_MID + 1);
    mouse(a, 3, 31, MAP_MID + 1);
    EXPECT_TRUE(a.wait_at(MAP_MID + 1, 30, L"[")) << a.text();
    a.keys("v");
    EXPECT_TRUE(a.at_pos(L"24, 24")) << a.text();
}

TEST(ClientPlay, MouseSettingInTheRcFileAndItsType) {
    PlayServer s;
    Player a(s.server.port());
    yvtest::write_file(a.dir.file(".yvrc"), R"({"mouse": "yes"})");
    yvtest::ProcessOptions options;
    options.cwd = a.dir.path();
    options.env["HOME"] = a.dir.path();
    auto result = yvtest::run_process({YARV_BINARY, "--host", "127.0.0.1"}, options);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_NE(result.err.find("setting \"mouse\""), std::string::npos) << result.err;

    yvtest::TempDir dir;
    yvtest::write_file(dir.file(".yvrc"), R"({"mouse": true})");
    yvtest::TmuxSession b(COLS, LINES,
                          "cd " + dir.path() + " && env HOME=" + dir.path() + " LC_ALL=C.UTF-8 " + YARV_BINARY +
                              " --host 127.0.0.1 -p " + std::to_string(s.server.port()) + "; echo EXIT=$?");
    ASSERT_TRUE(b.wait_for_text(L"Pos 0, 0", 10s)) << b.text();
    mouse(b, 0, 34, MID);
    EXPECT_TRUE(b.wait_for_text(L"Pos 2, 0")) << b.text();
}

// A resized client shows exactly what a client started at the final size shows.
TEST(ClientPlay, AnySequenceOfResizesDrawsWhatAFreshStartDraws) {
    struct Size {
        int cols, lines;
    };
    const std::vector<std::vector<Size>> sequences = {
        {{80, 30}, {80, 24}},
        {{200, 60}, {80, 24}},
        {{80, 30}, {80, 24}, {200, 60}},
        {{50, 10}, {120, 40}},
    };
    for (const auto& sequence : sequences) {
        const Size last = sequence.back();
        SCOPED_TRACE(std::to_string(last.cols) + "x" + std::to_string(last.lines));
        PlayServer resized_server, fresh_server;
        Player a(resized_server.server.port());
        ASSERT_TRUE(a.ready()) << a.text();
        for (const Size& size : sequence) {
            a.resize(size.cols, size.lines);
            ASSERT_TRUE(a.wait_at(0, size.cols - 21, L"        Yarv        ")) << a.text();
        }
        Player fresh(fresh_server.server.port(), last.cols, last.lines);
        ASSERT_TRUE(fresh.ready(last.cols - 21)) << fresh.text();
        EXPECT_TRUE(yvtest::wait_until([&] { return a.looks() == fresh.looks(); }, 5s))
            << first_difference(a.looks(), fresh.looks());

        // The Clients box follows a player who moves after the resizes.
        Player mover(resized_server.server.port());
        ASSERT_TRUE(mover.ready()) << mover.text();
        keys(mover, {"l", "l", "l", "j"});
        EXPECT_TRUE(a.wait_for_text(L"(3, 1)")) << a.text();
    }
}

TEST(ClientPlay, ChunkMapScrollsMarksAndReturns) {
    PlayServer s;
    Player a(s.server.port());
    ASSERT_TRUE(a.ready()) << a.text();
    Player b(s.server.port());
    ASSERT_TRUE(b.ready()) << b.text();

    // Peeking returns to exactly the same square, and the others see no move.
    keys(a, {"l", "l", "j"});
    ASSERT_TRUE(a.at_pos(L"2, 1"));
    ASSERT_TRUE(b.wait_for_text(L"(2, 1)"));
    a.keys("v");
    // The map opens centred on a's chunk (0, 0), in cell (9, 13), where b stands too: our
    // own mark wins.
    EXPECT_TRUE(a.wait_at(MAP_MID, 27, L"[@]")) << a.text();
    // Finished chunk (1, 1) in green, chunk (-1, 0) in progress.
    EXPECT_EQ(a.at(MAP_MID, 24, 3), L" ! ");
    a.keys("v");
    EXPECT_TRUE(a.at_pos(L"2, 1")) << a.text();
    EXPECT_TRUE(a.wait_at(MID + 1, 33, L"[")) << "the board cursor is where it was\n" << a.text();

    // Twelve cells right from the middle of 19: the map scrolls and the cursor stays in
    // sight on the last cell, also on chunks this client has never received.
    a.keys("v");
    for (int i = 0; i < 12; ++i) a.keys("l");
    EXPECT_TRUE(a.wait_at(MAP_MID, 54, L"[ ]")) << a.text();
    a.keys("v");
    // Square (8, 8) of chunk (12, 0), announced.
    EXPECT_TRUE(a.at_pos(L"200, 8")) << a.text();
    EXPECT_TRUE(b.wait_for_text(L"(200, 8)")) << b.text();

    // 0 on the map goes back to chunk (0, 0).
    a.keys("v");
    a.keys("0");
    EXPECT_TRUE(a.wait_at(MAP_MID, 27, L"[o]")) << a.text();
    b.keys("J");
    b.keys("J");
    b.keys("J");
    b.keys("J");
    // b left the origin chunk: the origin shows its own mark, b is marked in chunk (0, 1).
    EXPECT_TRUE(a.wait_at(MAP_MID, 27, L"[+]")) << a.text();
    EXPECT_TRUE(a.wait_at(MAP_MID + 1, 27, L" o ")) << a.text();
    a.keys("Escape");
    EXPECT_TRUE(a.at_pos(L"8, 8")) << a.text();
}

TEST(ClientPlay, NoColorDrawsNoColourButTellsStatesApartByCharacters) {
    PlayServer s;
    Player coloured(s.server.port());
    ASSERT_TRUE(coloured.ready()) << coloured.text();
    Player a(s.server.port(), COLS, LINES, "LC_ALL=C.UTF-8 NO_COLOR=1");
    ASSERT_TRUE(a.ready()) << a.text();
    keys(a, {"l", "l", "f", "v"});
    // The finished chunk (1, 1) and the one in progress (-1, 0).
    EXPECT_TRUE(a.wait_at(MAP_MID + 1, 30, L" = ")) << a.text();
    EXPECT_EQ(a.at(MAP_MID, 24, 3), L" ! ");
    coloured.keys("v");
    ASSERT_TRUE(coloured.wait_at(MAP_MID + 1, 30, L"   ")) << "in colour the finished chunk is green";
    EXPECT_TRUE(has_colour(coloured.with_colours()));
    a.keys("v");
    EXPECT_TRUE(a.wait_at(MID, 34, L"#")) << "a flag is a character" << a.text();
    EXPECT_FALSE(has_colour(a.with_colours())) << a.with_colours();
}

TEST(ClientPlay, BoxesUseTheTerminalsLineCharactersInAnyLocale) {
    PlayServer s;
    // Tall enough for the sidebar's key help.
    Player a(s.server.port(), 80, 40, "LC_ALL=C");
    ASSERT_TRUE(a.wait_for_text(L"Pos 0, 0", 10s)) << a.text();
    // In the C locale the lines are the terminal's alternate character set: shift out,
    // then its corner, line and corner letters.
    const std::string screen = a.with_colours();
    EXPECT_NE(screen.find("\x0elqqqqqqqqqqqqqqqqqqk"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\x0ex\x0f Open       Space \x0ex"), std::string::npos) << screen;
}

TEST(ClientPlay, TerminalsThatCannotMoveTheCursorAreRefusedWithOneLine) {
    PlayServer s;
    for (const std::string term : {"dumb", "no-such-terminal"}) {
        SCOPED_TRACE(term);
        Player a(s.server.port(), 80, 24, "LC_ALL=C.UTF-8 TERM=" + term);
        EXPECT_TRUE(a.wait_for_text(L"EXIT=1")) << a.text();
        const auto rows = a.rows();
        ASSERT_GE(rows.size(), 2u);
        EXPECT_NE(rows[0].find(L"TERM=" + std::wstring(term.begin(), term.end())), std::wstring::npos) << a.text();
        EXPECT_NE(rows[1].find(L"EXIT=1"), std::wstring::npos) << "one line only\n" << a.text();
    }
}
