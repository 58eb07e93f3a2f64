// Kills the server (SIGKILL) at random moments while it saves a large board: whatever
// the moment, the save file on disk always loads.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "ServerProcess.h"
#include "TestSupport.h"
#include "StreamLoader.h"

namespace {

std::string large_board(int chunks) {
    std::mt19937 rng(7);
    std::map<std::pair<int, int>, std::string> map;
    for (int i = 0; i < chunks; ++i) {
        std::string squares(256, '\0');
        for (char& c : squares) c = static_cast<char>(rng() % 7 == 0 ? 0x08 : 0x21);
        map[{i % 150, i / 150}] = squares;
    }
    return yvtest::save_file(map);
}

}  // namespace

TEST(KillDuringSave, SaveFileAlwaysLoads) {
    yvtest::TempDir dir;
    // The previous save, which the server resumes and writes again when it stops.
    yvtest::write_file(dir.file("save.yv"), large_board(20000));

    // How long an undisturbed stop takes: the kills below land inside that window.
    auto stop_started = std::chrono::steady_clock::now();
    {
        yvtest::ServerProcess server(dir.path());
        stop_started = std::chrono::steady_clock::now();
        ASSERT_EQ(server.stop(SIGTERM), 0);
    }
    const auto stop_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - stop_started);

    // The kills land in the first three quarters of that window, which holds the save; the
    // rounds go on until six kills hit a server still saving, or at most 30.
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<long> delay_us(0, stop_us.count() * 3 / 4);
    const int wanted = 6;
    int kills_during_save = 0;
    for (int round = 0; round < 30 && kills_during_save < wanted; ++round) {
        SCOPED_TRACE(round);
        yvtest::ServerProcess server(dir.path());
        server.process().signal(SIGTERM);  // starts the final save
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        if (server.running()) ++kills_during_save;
        server.process().signal(SIGKILL);
        ASSERT_TRUE(server.process().wait(std::chrono::seconds(10)).has_value());

        auto game = yv::Loader::loadGame(dir.file("save.yv"));
        ASSERT_TRUE(game.has_value()) << "the save file does not load after a kill";
        EXPECT_EQ(game->board.get_chunks().size(), 20000u);
    }
    // Enough kills must really have hit the save, or the test shows nothing.
    EXPECT_GE(kills_during_save, wanted) << "an undisturbed stop took " << stop_us.count() << " us";
}
