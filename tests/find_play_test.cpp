#include "FindPlay.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <vector>

#include "Chunks.h"
#include "EdgePointer.h"

using yv::Coordinates;

namespace {

TEST(FindPlay, TheNearestChunkInProgressOtherThanOursAtItsSquareNearestUs) {
    yv::ChunkList held;
    held[{0, 0}] = yvtest::chunk_with(3, 0);      // ours, in progress: never chosen
    held[{1, 0}] = yvtest::chunk_with(256, 0);    // cleared
    held[{0, 1}] = yvtest::chunk_with(0, 0);      // untouched
    held[{0, 2}] = yvtest::chunk_with(1, 0);      // in progress: its local (0, 0) is open
    held[{3, 0}] = yvtest::chunk_with(0, 1);      // in progress, farther
    const Coordinates from(5, 5);
    // Beside the open square, the closed one nearest to us.
    EXPECT_EQ(yv::nearest_unfinished(from, held, {}), std::optional(Coordinates(1, 32)));
    // One the summaries tell of is nearer, and only its middle is known; a held chunk in
    // the summaries counts as the board holds it.
    EXPECT_EQ(yv::nearest_unfinished(from, held, {{1, 0}, {1, 1}}), std::optional(Coordinates(24, 24)));
    // Of two as near, the lower row.
    held[{2, 0}] = yvtest::chunk_with(0, 1);
    EXPECT_EQ(yv::nearest_unfinished(Coordinates(40, 24), held, {{2, 2}}), std::optional(Coordinates(40, 8)))
        << "(2, 0), all flags and no open square: its middle";
    EXPECT_EQ(yv::nearest_unfinished(from, {}, {}), std::nullopt);
    EXPECT_EQ(yv::nearest_unfinished(from, {{{0, 0}, yvtest::chunk_with(3, 0)}}, {{0, 0}}), std::nullopt);
}

TEST(FindPlay, TheNearestCountsTheShortWayAcrossTheBoardsEdge) {
    const int last = INT_MAX >> 4;  // the last chunk before the board wraps to the first
    yv::ChunkList held;
    held[{last - 3, 0}] = yvtest::chunk_with(0, 1);
    held[{-last - 1, 0}] = yvtest::chunk_with(0, 1);
    EXPECT_EQ(yv::nearest_unfinished(Coordinates(INT_MAX, 0), held, {}), std::optional(Coordinates(INT_MIN + 8, 8)));
}

TEST(EdgePointer, PointsFromTheRimTowardsWhatIsOffTheMap) {
    // A map of 19 x 21 cells: its middle is cell (9, 10).
    const struct {
        long long x, y;
        std::optional<std::pair<int, int>> at;
        int direction;
    } cases[] = {
        {9, 10, std::nullopt, 0},   {0, 0, std::nullopt, 0},  {18, 20, std::nullopt, 0},
        {19, 10, {{18, 10}}, 0},    {500, 12, {{18, 10}}, 0}, {-1, 10, {{0, 10}}, 4},
        {9, -1000, {{9, 0}}, 6},    {9, 21, {{9, 20}}, 2},    {59, 60, {{18, 20}}, 1},
        {-91, -100, {{0, 0}}, 5},   {109, -100, {{18, 0}}, 7}, {-91, 120, {{0, 20}}, 3},
        {LLONG_MAX / 4, 10, {{18, 10}}, 0},
    };
    for (const auto& c : cases) {
        const auto p = yv::edge_pointer(19, 21, c.x, c.y);
        ASSERT_EQ(p.has_value(), c.at.has_value()) << c.x << ", " << c.y;
        if (!p) continue;
        EXPECT_EQ(std::make_pair(p->x, p->y), *c.at) << c.x << ", " << c.y;
        EXPECT_EQ(p->direction, c.direction) << c.x << ", " << c.y;
    }
    EXPECT_EQ(yv::edge_pointer(0, 21, 50, 50), std::nullopt) << "no cells";
}

}  // namespace
