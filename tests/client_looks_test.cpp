// How players are told apart on screen, in tmux against a real server on 127.0.0.1: each
// player's colour is the same on every screen and after the server restarts, and the score
// table shows its leader and our own line at every height.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FrameSocket.h"
#include "Players.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "Tmux.h"

namespace {

using namespace std::chrono_literals;

constexpr int SIDEBAR_FROM_RIGHT = 21;
const std::wstring V = L"\u2502";

struct PlayerDir {
    yvtest::TempDir dir;
};

// A client under `name` in a terminal of 256 colours.
class Screen : public PlayerDir, public yvtest::TmuxSession {
public:
    Screen(int port, const std::string& name, int cols = 80, int lines = 24)
        : TmuxSession(cols, lines,
                      "cd " + dir.path() + " && env HOME=" + dir.path() + " LC_ALL=C.UTF-8 TERM=tmux-256color " +
                          YARV_BINARY + " --host 127.0.0.1 -p " + std::to_string(port) + " --name " + name +
                          "; echo EXIT=$?"),
          cols(cols) {}

    // The row whose sidebar part starts with `text`.
    std::optional<int> sidebar_row(const std::wstring& text) {
        const auto all = rows();
        for (int r = 0; r < static_cast<int>(all.size()); ++r)
            if (all[r].substr(cols - SIDEBAR_FROM_RIGHT, text.size()) == text) return r;
        return std::nullopt;
    }

    // The foreground colour of the cell at (row, col) as the terminal was told it: a colour
    // number, 256 + n for colour n of 256, or -1 for the default.
    int foreground(int row, int col) {
        const std::wstring all = yvtest::from_utf8(tmux({"capture-pane", "-e", "-p", "-t", "main"}).out);
        int y = 0, x = 0, fg = -1;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i] == L'\n') {
                ++y;
                x = 0;
                continue;
            }
            if (all[i] == 0x1b && i + 1 < all.size() && all[i + 1] == L'[') {
                std::vector<int> params{0};
                std::size_t j = i + 2;
                for (; j < all.size() && all[j] != L'm'; ++j) {
                    if (all[j] == L';') params.push_back(0);
                    else params.back() = params.back() * 10 + (all[j] - L'0');
                }
                for (std::size_t k = 0; k < params.size(); ++k) {
                    const int p = params[k];
                    if (p == 0 || p == 39) fg = -1;
                    else if (p >= 30 && p <= 37) fg = p - 30;
                    else if (p >= 90 && p <= 97) fg = p - 82;
                    else if (p == 38 && k + 2 < params.size() && params[k + 1] == 5) {
                        fg = 256 + params[k + 2];
                        k += 2;
                    }
                }
                i = j;
                continue;
            }
            if (y == row && x == col) return fg;
            ++x;
        }
        return -1;
    }

    // The colour of the "o" before `name` in the players' box, and of our own on "You:".
    int colour_of(const std::wstring& name) {
        const auto row = sidebar_row(V + L" o " + name);
        return row ? foreground(*row, cols - SIDEBAR_FROM_RIGHT + 2) : -1;
    }
    int own_colour() {
        const auto row = sidebar_row(L" You: o ");
        return row ? foreground(*row, cols - SIDEBAR_FROM_RIGHT + 6) : -1;
    }

    int cols;
};

// One of the eight player colours of a 256-colour terminal.
bool player_colour(int f) {
    for (int c : {220, 165, 217, 150, 103, 198, 42, 100})
        if (f == 256 + c) return true;
    return false;
}

}  // namespace

TEST(ClientLooks, EachPlayerHasOneColourOnEveryScreenAndAfterTheServerRestarts) {
    yvtest::TempDir server_dir;
    auto server = std::make_unique<yvtest::ServerProcess>(server_dir.path());
    const int port = server->port();
    Screen ann(port, "ann");
    ASSERT_TRUE(ann.wait_for_text(L"Pos 0, 0", 10s)) << ann.text();
    Screen bob(port, "bob");
    ASSERT_TRUE(bob.wait_for_text(V + L" o ann", 10s)) << bob.text();
    ASSERT_TRUE(ann.wait_for_text(V + L" o bob", 10s)) << ann.text();

    std::map<std::string, int> before;
    ASSERT_TRUE(yvtest::wait_until([&] { return player_colour(ann.own_colour()); }, 5s)) << ann.with_colours();
    before["ann"] = ann.own_colour();
    before["bob"] = bob.own_colour();
    EXPECT_TRUE(player_colour(before["bob"])) << bob.with_colours();
    EXPECT_NE(before["ann"], before["bob"]);
    EXPECT_EQ(bob.colour_of(L"ann"), before["ann"]) << bob.with_colours();
    EXPECT_EQ(ann.colour_of(L"bob"), before["bob"]) << ann.with_colours();

    // The server restarts on the same port; both come back under their names.
    ASSERT_EQ(server->stop(SIGINT), std::optional<int>(0)) << server->log();
    ASSERT_TRUE(ann.wait_for_text(L"Server gone ", 10s)) << ann.text();
    ASSERT_TRUE(bob.wait_for_text(L"Server gone ", 10s)) << bob.text();
    server = std::make_unique<yvtest::ServerProcess>(server_dir.path(), std::vector<std::string>{"-p", std::to_string(port)});
    ASSERT_TRUE(ann.wait_until_gone(L"Server gone ", 30s)) << ann.text();
    ASSERT_TRUE(bob.wait_until_gone(L"Server gone ", 30s)) << bob.text();
    ASSERT_TRUE(ann.wait_for_text(V + L" o bob", 10s)) << ann.text();
    ASSERT_TRUE(bob.wait_for_text(V + L" o ann", 10s)) << bob.text();
    EXPECT_TRUE(yvtest::wait_until([&] { return ann.colour_of(L"bob") == before["bob"]; }, 5s)) << ann.with_colours();
    EXPECT_EQ(ann.own_colour(), before["ann"]);
    EXPECT_EQ(bob.colour_of(L"ann"), before["ann"]) << bob.with_colours();
    EXPECT_EQ(bob.own_colour(), before["bob"]);
    ann.keys("q");
    bob.keys("q");
    EXPECT_TRUE(ann.wait_for_text(L"EXIT=0")) << ann.text();
}

// A score table of six lines on the server, two more players connected and us, all three
// with lines of zeros: at 80 x 24 and below, the leaders, our own line and a count of the
// rest.
TEST(ClientLooks, TheScoreTableShowsTheLeaderOurLineAndHowManyMoreAtEveryHeight) {
    yvtest::TempDir server_dir;
    yvtest::write_file(server_dir.file("save.yv"), yvtest::save_file({{{0, 0}, std::string(256, '\0')}}));
    yvtest::write_file(server_dir.file("save.yv.players"),
                       R"({"players":[{"name":"Bartholomew123","squares_opened":900},)"
                       R"({"name":"Bartholomew456","squares_opened":800},{"name":"cy","squares_opened":70},)"
                       R"({"name":"dee","squares_opened":60},{"name":"eve","squares_opened":50},)"
                       R"({"name":"fay","squares_opened":40}]})");
    yvtest::ServerProcess server(server_dir.path());
    yvtest::FrameSocket ann(server.port());
    yvtest::join_as(ann, "ann");
    yvtest::FrameSocket bob(server.port());
    yvtest::join_as(bob, "bob");

    Screen me(server.port(), "me");
    ASSERT_TRUE(me.wait_for_text(L"  Score    open   * ", 10s)) << me.text();
    struct Case {
        int lines;
        std::vector<std::wstring> score;
    };
    const std::wstring leader = V + L" Bar\u2026123   900   0" + V;
    const std::wstring second = V + L" Bar\u2026456   800   0" + V;
    const std::wstring own = V + L" me          0   0" + V;
    const Case cases[] = {
        // The chunk's "Mines left" line takes a row from the table while the players' box fits.
        {24, {leader, own, V + L" +7 more          " + V}},
        {20, {leader, second, V + L" cy         70   0" + V, V + L" dee        60   0" + V, own, V + L" +4 more          " + V}},
        {16, {leader, own, V + L" +7 more          " + V}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        me.resize(80, c.lines);
        ASSERT_TRUE(me.wait_for_text(c.score.back())) << me.text();
        const auto title = me.sidebar_row(L"  Score    open   * ");
        ASSERT_TRUE(title) << me.text();
        for (int i = 0; i < static_cast<int>(c.score.size()); ++i)
            EXPECT_EQ(me.at(*title + 2 + i, 59, 20), c.score[i]) << i << "\n" << me.text();
        EXPECT_TRUE(me.sidebar_row(L" You: o me")) << me.text();
        EXPECT_TRUE(me.shows(L"Pos 0, 0")) << me.text();
    }
    // At 80 x 24 the two others are counted in their box.
    me.resize(80, 24);
    EXPECT_TRUE(me.wait_for_text(V + L" +2 more          " + V)) << me.text();
    me.keys("q");
    EXPECT_TRUE(me.wait_for_text(L"EXIT=0")) << me.text();
}
