/*
 * Tests the cache of chunk states. summary() packs a tile's states as they arrive in a
 * ChunkSummary, answer() keeps or refuses a tile, and state() and chunks_in() read the tiles kept.
 * to_ask() picks which tiles a window of chunks still needs, by whether each is awaited, known or
 * stale, and a capacity given to the constructor bounds the tiles kept.
 */
#include "ChunkSummaries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using yv::ChunkState;
using yv::ChunkSummaries;
using yv::Coordinates;
using Clock = ChunkSummaries::Clock;
using namespace std::chrono_literals;

namespace {

// A tile's answer with every chunk in `fill` except those listed.
yv::message::ChunkSummary summary(int x, int y, ChunkState fill,
                                  const std::vector<std::pair<Coordinates, ChunkState>>& others = {},
                                  int width = 64, int height = 64) {
    // Four two-bit states go in each byte, rounded up: 64 x 64 needs 1024 bytes, and 3 x 2 needs
    // 2.
    std::string states(static_cast<size_t>((width * height + 3) / 4), '\0');
    auto put = [&](int column, int row, ChunkState s) {
        // Row-major index, then byte i / 4 at bit shift 2 * (i % 4); for (63, 63) in a 64-wide
        // tile, i = 4095, byte 1023, bits 6-7.
        const int i = row * width + column;
        auto& byte = reinterpret_cast<unsigned char&>(states[static_cast<size_t>(i / 4)]);
        // The two bits are cleared before the state is ORed in, so a later put() overrides the
        // fill.
        byte = static_cast<unsigned char>((byte & ~(3 << (2 * (i % 4)))) | (static_cast<int>(s) << (2 * (i % 4))));
    };
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) put(column, row, fill);
    // These coordinates are relative to the tile's corner, not global chunk coordinates.
    for (const auto& [at, s] : others) put(at.x(), at.y(), s);
    yv::message::ChunkSummary m;
    m.set_x(x);
    m.set_y(y);
    m.set_width(width);
    m.set_height(height);
    m.set_states(states);
    return m;
}

TEST(ChunkSummaries, DecodesTwoBitsAChunkRowByRowFromTheLowestBits) {
    ChunkSummaries cache;
    const Clock::time_point t0;
    // Chunks 0..3 of the first row share byte 0; (1, 1) is index 65, byte 16, bits 2-3.
    ASSERT_TRUE(cache.answer(summary(-64, 128, ChunkState::untouched,
                                     {{{1, 0}, ChunkState::in_progress},
                                      {{2, 0}, ChunkState::cleared},
                                      {{3, 0}, ChunkState::absent},
                                      {{1, 1}, ChunkState::cleared},
                                      {{63, 63}, ChunkState::in_progress}}),
                             t0));
    struct Case {
        Coordinates chunk;
        std::optional<ChunkState> state;
    };
    // The tile at (-64, 128) spans chunks -64..-1 across and 128..191 down, so (-65, 128), (0,
    // 128) and (-64, 192) fall just outside it, and local (63, 63) is global (-1, 191).
    for (const Case& c : {Case{{-64, 128}, ChunkState::untouched}, Case{{-63, 128}, ChunkState::in_progress},
                          Case{{-62, 128}, ChunkState::cleared}, Case{{-61, 128}, ChunkState::absent},
                          Case{{-63, 129}, ChunkState::cleared}, Case{{-1, 191}, ChunkState::in_progress},
                          Case{{-65, 128}, std::nullopt}, Case{{0, 128}, std::nullopt}, Case{{-64, 192}, std::nullopt}})
        EXPECT_EQ(cache.state(c.chunk), c.state) << c.chunk.x() << ", " << c.chunk.y();
    // A smaller answer covers only its own chunks.
    ASSERT_TRUE(cache.answer(summary(0, 0, ChunkState::cleared, {}, 3, 2), t0));
    EXPECT_EQ(cache.state(Coordinates(2, 1)), ChunkState::cleared);
    // (3, 1) lies one past the width and (2, 2) one past the height.
    EXPECT_EQ(cache.state(Coordinates(3, 1)), std::nullopt);
    EXPECT_EQ(cache.state(Coordinates(2, 2)), std::nullopt);

    // The chunks in one state, from every answer kept.
    std::vector<Coordinates> playing = cache.chunks_in(ChunkState::in_progress);
    std::sort(playing.begin(), playing.end());
    EXPECT_EQ(playing, (std::vector<Coordinates>{{-63, 128}, {-1, 191}}));
    // Two cleared chunks come from the first tile, (-62, 128) and (-63, 129), plus all six of the
    // 3 x 2 tile.
    EXPECT_EQ(cache.chunks_in(ChunkState::cleared).size(), 2u + 6u);
}

TEST(ChunkSummaries, RefusesAnswersThatAreNoTile) {
    ChunkSummaries cache;
    auto short_states = summary(0, 0, ChunkState::cleared);
    short_states.mutable_states()->pop_back();
    // These are refused in turn: an origin off the grid of 64 in x and in y, a width of 65, a
    // height of zero, and states one byte short of what the cells need.
    for (const auto& wrong : {summary(1, 0, ChunkState::cleared), summary(0, -32, ChunkState::cleared),
                              summary(0, 0, ChunkState::cleared, {}, 65, 64), summary(0, 0, ChunkState::cleared, {}, 64, 0),
                              short_states}) {
        EXPECT_FALSE(cache.answer(wrong, Clock::time_point())) << wrong.ShortDebugString().substr(0, 40);
    }
    EXPECT_EQ(cache.tiles_kept(), 0u);
    EXPECT_EQ(cache.state(Coordinates(0, 0)), std::nullopt);
}

TEST(ChunkSummaries, AsksEachCoveringTileOnceUntilItsAnswerIsStale) {
    ChunkSummaries cache;
    const Clock::time_point t0 = Clock::now();
    // Chunks -10..69 across and 60..70 down touch tiles -64 and 0 and 64 across, 0 and 64 down.
    const std::vector<Coordinates> all{{-64, 0}, {0, 0}, {64, 0}, {-64, 64}, {0, 64}, {64, 64}};
    // Tiles come in rows from the top, x rising within a row. Once returned, a tile counts as
    // awaited, so the call a second later asks for none.
    EXPECT_EQ(cache.to_ask(Coordinates(-10, 60), 80, 11, t0, true), all);
    EXPECT_TRUE(cache.to_ask(Coordinates(-10, 60), 80, 11, t0 + 1s, true).empty()) << "all still awaited";
    for (const Coordinates& tile : all) ASSERT_TRUE(cache.answer(summary(tile.x(), tile.y(), ChunkState::untouched), t0 + 1s));
    EXPECT_TRUE(cache.to_ask(Coordinates(-10, 60), 80, 11, t0 + 2s, true).empty()) << "all fresh";
    // Answered at t0 + 1s, the tiles are fresh at an age of 1s and stale by an age of 4s. The last
    // argument decides whether staleness makes a known tile worth asking for again.
    EXPECT_TRUE(cache.to_ask(Coordinates(-10, 60), 80, 11, t0 + 5s, false).empty()) << "known, staleness not asked";
    EXPECT_EQ(cache.to_ask(Coordinates(-10, 60), 80, 11, t0 + 5s, true), all);
    // An answer that never comes is given up after a while.
    EXPECT_TRUE(cache.to_ask(Coordinates(-10, 60), 80, 11, t0 + 9s, true).empty());
    // The second request went out at t0 + 5s. It is still awaited 4s later and given up by 11s
    // later.
    EXPECT_EQ(cache.to_ask(Coordinates(-10, 60), 80, 11, t0 + 16s, true), all);
    // A window at the end of the chunk range wraps round to its start.
    const int last = (1 << 27) - 1;
    // Chunk coordinates run from -(1 << 27) to (1 << 27) - 1, so a 2-wide window at the last
    // column needs that column's tile at (1 << 27) - 64 and the first tile of the range.
    EXPECT_EQ(cache.to_ask(Coordinates(last, 0), 2, 1, t0, false),
              (std::vector<Coordinates>{{(1 << 27) - 64, 0}, {-(1 << 27), 0}}));
    cache.clear();
    EXPECT_EQ(cache.tiles_kept(), 0u);
    // Clearing forgets the tiles answered before, so (0, 0) is asked for again even with staleness
    // not considered.
    EXPECT_EQ(cache.to_ask(Coordinates(0, 0), 1, 1, t0 + 16s, false), (std::vector<Coordinates>{{0, 0}}));
}

TEST(ChunkSummaries, KeepsAtMostItsNumberOfTilesDroppingTheOldestAnswer) {
    ChunkSummaries cache(3);
    const Clock::time_point t0;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(cache.answer(summary(64 * i, 0, ChunkState::cleared), t0));
    // Answered again, the first is now the newest.
    ASSERT_TRUE(cache.answer(summary(0, 0, ChunkState::in_progress), t0 + 1s));
    // This fourth tile evicts the least recently answered one, (64, 0), since (0, 0) was answered
    // again at t0 + 1s.
    ASSERT_TRUE(cache.answer(summary(0, 64, ChunkState::untouched), t0 + 2s));
    EXPECT_EQ(cache.tiles_kept(), 3u);
    EXPECT_EQ(cache.state(Coordinates(64, 0)), std::nullopt);
    EXPECT_EQ(cache.state(Coordinates(0, 0)), ChunkState::in_progress);
    EXPECT_EQ(cache.state(Coordinates(128, 0)), ChunkState::cleared);
    EXPECT_EQ(cache.state(Coordinates(0, 64)), ChunkState::untouched);
    // Nor are more tiles awaited at once than it keeps.
    EXPECT_EQ(cache.to_ask(Coordinates(1000, 1000), 640, 1, t0, false).size(), 3u);
}

}  // namespace
