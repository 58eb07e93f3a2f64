// The interface as a person sees it: the demonstration program (a board from memory,
// no server) runs in a real terminal, tmux, which is driven with keys and read back.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

std::wstring from_utf8(const std::string& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        wchar_t w = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k <= extra && i + k < s.size(); ++k) w = (w << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(w);
        i += 1 + extra;
    }
    return out;
}

// One tmux server on its own socket, running the demonstration in one window.
class TmuxDemo {
public:
    TmuxDemo(int cols, int lines, const std::string& args = "", const std::string& input = "")
        : socket_("yv-ui-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++)), cols_(cols) {
        const std::string demo = std::string(YARV_BUILD_DIR) + "/gui_demo";
        const std::string command = input + "env LC_ALL=C.UTF-8 " + demo + " " + args + "; echo EXIT=$?; sleep 600";
        auto r = tmux({"new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(lines), "-s", "demo", command});
        started_ = r.exit_code == 0;
    }

    ~TmuxDemo() { tmux({"kill-server"}); }

    bool started() const { return started_; }

    yvtest::ProcessResult tmux(std::vector<std::string> args) {
        std::vector<std::string> argv{"tmux", "-u", "-L", socket_, "-f", "/dev/null"};
        argv.insert(argv.end(), args.begin(), args.end());
        yvtest::ProcessOptions options;
        options.timeout = 10s;
        options.env["LC_ALL"] = "C.UTF-8";
        return yvtest::run_process(argv, options);
    }

    void keys(const std::string& key) { tmux({"send-keys", "-t", "demo", key}); }

    // Rows of the pane, each padded to the pane's width.
    std::vector<std::wstring> rows() {
        std::vector<std::wstring> result;
        std::wstring all = from_utf8(tmux({"capture-pane", "-p", "-t", "demo"}).out);
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find(L'\n', start);
            if (end == std::wstring::npos) end = all.size();
            std::wstring row = all.substr(start, end - start);
            if (static_cast<int>(row.size()) < width()) row.resize(width(), L' ');
            result.push_back(row);
            start = end + 1;
        }
        return result;
    }

    std::string with_colours() { return tmux({"capture-pane", "-e", "-p", "-t", "demo"}).out; }

    std::wstring row(int y) {
        auto all = rows();
        return y < static_cast<int>(all.size()) ? all[y] : std::wstring();
    }

    std::wstring at(int y, int x, int n) {
        std::wstring r = row(y);
        return x + n <= static_cast<int>(r.size()) ? r.substr(x, n) : std::wstring();
    }

    bool shows(const std::wstring& text) {
        for (const auto& r : rows())
            if (r.find(text) != std::wstring::npos) return true;
        return false;
    }

    bool wait_for_text(const std::wstring& text) { return yvtest::wait_until([&] { return shows(text); }, 5s); }
    bool wait_at(int y, int x, const std::wstring& text) {
        return yvtest::wait_until([&] { return at(y, x, static_cast<int>(text.size())) == text; }, 5s);
    }

    void resize(int cols, int lines) {
        cols_ = cols;
        tmux({"resize-window", "-t", "demo", "-x", std::to_string(cols), "-y", std::to_string(lines)});
    }

private:
    int width() const { return cols_; }

    static inline std::atomic<int> counter_{0};
    std::string socket_;
    int cols_;
    bool started_ = false;
};

const std::wstring YARV_TITLE = L"        Yarv        ";

TEST(GuiDemo, ShowsTheBoardSidebarAndPlayersIn80By24) {
    TmuxDemo demo(80, 24);
    ASSERT_TRUE(demo.started());
    ASSERT_TRUE(demo.wait_at(0, 59, YARV_TITLE));
    EXPECT_EQ(demo.at(1, 59, 20), L"        Help        ");
    EXPECT_EQ(demo.at(3, 59, 20), L"\u2502 Open       Space \u2502");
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
    EXPECT_NE(colours.find("\x1b[34m"), std::string::npos) << "number 1 in blue";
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

    // The chunk map: chunk (0, 0) finished under the map cursor, (-1, 0) in progress.
    demo.keys("v");
    EXPECT_TRUE(demo.wait_at(14, 24, L" ! [ ]"));
    demo.keys("v");
    EXPECT_TRUE(demo.wait_for_text(L"\u2502 Pos 8, 8         \u2502"));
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
    EXPECT_TRUE(demo.wait_at(0, 79, YARV_TITLE)) << "redrawn without waiting for a key:\n" << demo.tmux({"capture-pane", "-p", "-t", "demo"}).out;
    EXPECT_EQ(demo.at(14, 39, 1), L"[");
    demo.resize(5, 2);
    demo.keys("d");
    demo.keys("v");
    // Back to full size on the chunk map: chunk (0, 0), finished, under the map cursor
    // in the middle, and the sidebar as the board view left it.
    demo.resize(80, 24);
    EXPECT_TRUE(demo.wait_at(11, 24, L" ! [ ]"));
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
    EXPECT_EQ(demo.at(14, 59, 20), L"       Clients      ");
    EXPECT_EQ(demo.at(22, 59, 2), L"\u2502 ");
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
