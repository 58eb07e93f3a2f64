// The client served by area, in tmux against a real server: the chunk map shows chunks it
// was never sent, and `P` exports the whole board where `p` exports what it holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "ServerProcess.h"
#include "TestSupport.h"
#include "Tmux.h"

namespace {

using namespace std::chrono_literals;

// 80 x 30: the map's middle cell (chunk (0, 0)) is cell 9 of 19 on row 14; the view is
// 19 squares across, so the client's area reaches 3 chunks either way.
constexpr int COLS = 80;
constexpr int LINES = 30;
// The map's middle row: the legend takes the bottom two of the 29 rows above the status line.
constexpr int MAP_MID = 13;
constexpr int STATUS = LINES - 1;

// Chunk (0, 0) closed; chunk (7, 0) in progress and (-7, 0) finished, both far outside the
// area of a player at the origin.
std::string far_board() {
    std::map<std::pair<int, int>, std::string> chunks;
    chunks[{0, 0}] = std::string(256, '\0');
    chunks[{7, 0}] = std::string(256, '\0');
    chunks[{7, 0}][5] = '\x01';
    chunks[{-7, 0}] = std::string(256, '\x01');
    return yvtest::save_file(chunks);
}

// The width of a PNG, from its header.
uint32_t png_width(const std::string& png) {
    if (png.size() < 24) return 0;
    uint32_t width = 0;
    for (int i = 16; i < 20; ++i) width = (width << 8) | static_cast<unsigned char>(png[i]);
    return width;
}

TEST(ClientAreas, TheMapShowsChunksNeverSentAndTheWholeBoardIsExported) {
    yvtest::TempDir server_dir;
    yvtest::write_file(server_dir.file("board.yv"), far_board());
    yvtest::ServerProcess server(server_dir.path(), {"-g", "board.yv"});
    yvtest::TempDir dir;
    std::filesystem::copy_file(std::string(YARV_BUILD_DIR) + "/berry.pcf.gz", dir.file("berry.pcf.gz"));
    yvtest::TmuxSession player(COLS, LINES,
                               "cd " + dir.path() + " && env HOME=" + dir.path() + " NO_COLOR=1 LC_ALL=C.UTF-8 " +
                                   YARV_BINARY + " --host 127.0.0.1 -p " + std::to_string(server.port()) +
                                   "; echo EXIT=$?");
    ASSERT_TRUE(player.wait_for_text(L"Pos 0, 0", 10s)) << player.text();

    player.keys("v");
    // Chunk (7, 0) in cell 16, chunk (-7, 0) in cell 2: in progress and finished.
    EXPECT_TRUE(player.wait_at(MAP_MID, 3 * 16, L" ! ")) << player.text();
    EXPECT_TRUE(player.wait_at(MAP_MID, 3 * 2, L" = ")) << player.text();
    player.keys("v");

    player.keys("p");
    ASSERT_TRUE(player.wait_at(STATUS, 0, L"Board image written to 'board.png'.")) << player.text();
    const uint32_t held = png_width(yvtest::read_file(dir.file("board.png")));
    std::filesystem::remove(dir.file("board.png"));
    player.keys("P");
    ASSERT_TRUE(player.wait_at(STATUS, 0, L"Board image written to 'board.png'.", 10s)) << player.text();
    const uint32_t whole = png_width(yvtest::read_file(dir.file("board.png")));
    // One chunk held; chunks -7 to 7 on the board.
    EXPECT_GT(held, 0u);
    EXPECT_EQ(whole, 15 * held);

    player.keys("q");
    EXPECT_TRUE(player.wait_for_text(L"EXIT=0")) << player.text();
}

}  // namespace
