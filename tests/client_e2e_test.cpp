// Two real clients in tmux against a real server on 127.0.0.1, read as a person would.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <png++/png.hpp>

#include "ServerProcess.h"
#include "TestSupport.h"
#include "Tmux.h"

namespace {

using namespace std::chrono_literals;

// Chunks -1..1 x -1..1 without mines but one at (1, 0), so the origin reads 1 and
// nothing the test does depends on chance.
std::string known_board() {
    std::map<std::pair<int, int>, std::string> chunks;
    for (int cx = -1; cx <= 1; ++cx)
        for (int cy = -1; cy <= 1; ++cy) chunks[{cx, cy}] = std::string(256, '\0');
    chunks[{0, 0}][1] = '\x08';
    return yvtest::save_file(chunks);
}

// A client in its own working directory (its log, its image, the font beside it).
class ClientWindow : public yvtest::TmuxSession {
public:
    ClientWindow(const yvtest::TempDir& dir, int port)
        : TmuxSession(80, 24, "cd " + dir.path() + " && env HOME=" + dir.path() + " LC_ALL=C.UTF-8 " + YARV_BINARY +
                                  " --host 127.0.0.1 -p " + std::to_string(port) + "; echo EXIT=$?") {}
};

const std::wstring TITLE = L"        Yarv        ";

}  // namespace

TEST(ClientEndToEnd, TwoClientsShareOneBoard) {
    yvtest::TempDir server_dir, dir_a, dir_b;
    yvtest::write_file(server_dir.file("board.yv"), known_board());
    std::filesystem::copy_file(std::string(YARV_BUILD_DIR) + "/berry.pcf.gz", dir_a.file("berry.pcf.gz"));
    yvtest::ServerProcess server(server_dir.path(), {"-g", "board.yv"});

    ClientWindow a(dir_a, server.port());
    ASSERT_TRUE(a.wait_at(0, 59, TITLE)) << a.text();
    // Wait for a's join and board before b joins, so b's welcome lists a.
    ASSERT_TRUE(a.wait_at(11, 27, L"[ ]"));
    // b gives up on a lost server at once, as every client did before reconnecting existed.
    yvtest::write_file(dir_b.file(".yvrc"), R"({"reconnect_minutes": 0})");
    ClientWindow b(dir_b, server.port());
    ASSERT_TRUE(b.wait_at(0, 59, TITLE)) << b.text();
    ASSERT_TRUE(a.wait_for_text(L"\u2502 o ")) << "a lists b:\n" << a.text();
    ASSERT_TRUE(b.wait_for_text(L"\u2502 o ")) << "b lists a:\n" << b.text();

    // Cursors: each one's move shows on the other's screen.
    a.keys("Right");
    EXPECT_TRUE(b.wait_at(11, 30, L"[") && b.wait_at(11, 32, L"]")) << b.text();
    EXPECT_TRUE(b.wait_for_text(L"\u2502   (1, 0)"));
    b.keys("Down");
    EXPECT_TRUE(a.wait_at(12, 27, L"[") && a.wait_at(12, 29, L"]")) << a.text();

    // An open and a flag on a change both screens.
    a.keys("Left");
    a.keys("Space");
    EXPECT_TRUE(a.wait_at(11, 28, L"1")) << a.text();
    EXPECT_TRUE(b.wait_at(11, 28, L"1")) << b.text();
    a.keys("Right");
    a.keys("f");
    EXPECT_TRUE(a.wait_at(11, 31, L"#")) << a.text();
    EXPECT_TRUE(b.wait_at(11, 31, L"#")) << b.text();

    // The image of what a knows: nine chunks, 3 x 3.
    a.keys("p");
    EXPECT_TRUE(a.wait_at(23, 0, L"Board image written to 'board.png'.")) << a.text();
    png::image<png::rgb_pixel> image(dir_a.file("board.png"));
    EXPECT_EQ(image.get_width() % (3 * 48), 0u);
    EXPECT_EQ(image.get_height() % (3 * 16), 0u);
    EXPECT_GT(image.get_width(), 0u);

    // q ends a with status 0 and gives the shell back.
    a.keys("q");
    EXPECT_TRUE(a.wait_for_text(L"EXIT=0")) << a.text();
    EXPECT_FALSE(a.shows(L"Yarv"));

    // A server that dies ends b on a restored terminal with the reason.
    server.process().signal(SIGKILL);
    EXPECT_TRUE(b.wait_for_text(L"Server no longer responding", 10s)) << b.text();
    EXPECT_TRUE(b.wait_for_text(L"EXIT=1")) << b.text();
    EXPECT_FALSE(b.shows(L"Yarv"));
}

TEST(ClientEndToEnd, RefusedAndUnknownHostsEndOnARestoredTerminal) {
    yvtest::TempDir dir;
    const int closed_port = yvtest::free_port();
    struct Case {
        std::string host;
        std::wstring message;
        // The second line: what was tried and why it failed.
        std::wstring detail;
    };
    const std::wstring port = std::to_wstring(closed_port);
    const Case cases[] = {
        {"127.0.0.1", L"Unable to connect to specified host: \"127.0.0.1\"",
         L"Port " + port + L" on 127.0.0.1: Connection refused"},
        {"no-such-host.invalid", L"EXIT=1", L"Looking up the host name \"no-such-host.invalid\" failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        yvtest::TmuxSession client(80, 24,
                                   "cd " + dir.path() + " && env HOME=" + dir.path() + " " + YARV_BINARY + " --host " +
                                       c.host + " -p " + std::to_string(closed_port) + "; echo EXIT=$?");
        EXPECT_TRUE(client.wait_for_text(c.message, 20s)) << client.text();
        EXPECT_TRUE(client.wait_for_text(L"EXIT=1")) << client.text();
        EXPECT_TRUE(client.shows(c.detail)) << client.text();
        EXPECT_FALSE(client.shows(L"Yarv"));
    }
}

TEST(ClientEndToEnd, NeedsATerminal) {
    yvtest::TempDir dir;
    yvtest::ProcessOptions options;
    options.cwd = dir.path();
    options.env["HOME"] = dir.path();
    auto result = yvtest::run_process({YARV_BINARY, "--host", "127.0.0.1"}, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "") << "no escape codes into a pipe";
    EXPECT_NE(result.err.find("needs a terminal"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
}
