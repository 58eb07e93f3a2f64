// Finding the areas that hold a chunk, across regions and across the board's wrap.
#include "InterestGrid.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using yv::Coordinates;
using yv::server::Area;
using yv::server::InterestGrid;
using yv::server::ViewSize;

struct Member {
    int id;
};

std::set<int> holding(const InterestGrid<Member>& grid, Coordinates chunk) {
    std::set<int> ids;
    grid.for_each_holding(chunk, [&](Member& m) { ids.insert(m.id); });
    return ids;
}

// The first and last chunk coordinates: the board wraps from one to the other.
constexpr int FIRST_CHUNK = -(1 << 27);
constexpr int LAST_CHUNK = (1 << 27) - 1;

TEST(InterestGridTest, FindsExactlyTheAreasHoldingAChunk) {
    // 32 x 16 squares: 3 chunks across and 2 down either way of the cursor's chunk.
    const ViewSize view{32, 16};
    Member origin{1}, region_edge{2}, wrapped{3}, largest{4};
    InterestGrid<Member> grid;
    grid.place(&origin, Area(Coordinates(0, 0), view));
    grid.place(&region_edge, Area(Coordinates(16 * 63, 0), view));  // chunk 63, the last of region 0
    grid.place(&wrapped, Area(Coordinates(16 * LAST_CHUNK, 16 * FIRST_CHUNK), view));
    grid.place(&largest, Area(Coordinates(16 * 200, 0), ViewSize{ViewSize::MAX_SIDE, ViewSize::MAX_SIDE}));

    const struct {
        Coordinates chunk;
        std::set<int> ids;
    } cases[] = {
        {{0, 0}, {1}},
        {{3, 2}, {1}},
        {{4, 0}, {}},
        {{3, 3}, {}},
        {{66, -2}, {2}},                             // in the next region
        {{60, 0}, {2}},
        {{FIRST_CHUNK + 2, FIRST_CHUNK}, {3}},       // past the last chunk, on the far side
        {{LAST_CHUNK, LAST_CHUNK - 1}, {3}},         // above the first row, wrapped
        {{200 + 33, 33}, {4}},                       // a 512-square view reaches 33 chunks
        {{200 + 34, 0}, {}},
        {{200 - 33, -33}, {4}},
    };
    for (const auto& c : cases) EXPECT_EQ(holding(grid, c.chunk), c.ids) << c.chunk.x() << ", " << c.chunk.y();
}

TEST(InterestGridTest, FollowsMovesAndForgetsRemovedMembers) {
    Member a{1}, b{2};
    InterestGrid<Member> grid;
    const ViewSize view{16, 16};
    grid.place(&a, Area(Coordinates(0, 0), view));
    grid.place(&b, Area(Coordinates(0, 0), view));
    grid.place(&a, Area(Coordinates(16 * 1000, 0), view));  // to another region
    EXPECT_EQ(holding(grid, {0, 0}), std::set<int>{2});
    EXPECT_EQ(holding(grid, {1000, 0}), std::set<int>{1});
    grid.place(&a, Area(Coordinates(16 * 1001, 0), view));  // within it
    EXPECT_EQ(holding(grid, {1003, 0}), std::set<int>{1});
    grid.remove(&b);
    grid.remove(&b);
    EXPECT_EQ(holding(grid, {0, 0}), std::set<int>{});
    EXPECT_EQ(grid.size(), 1u);
}

// A client's view as told: nonsense means no view (the whole board), and a huge one is
// served as the largest, so no client's area holds more than 67 x 67 chunks.
TEST(AreaTest, TheViewToldIsBoundedAndNonsenseIsNoView) {
    using yv::server::view_size;
    EXPECT_FALSE(view_size(false, 80, true, 24));
    EXPECT_FALSE(view_size(true, 0, true, 24));
    EXPECT_FALSE(view_size(true, 80, true, -1));
    const auto huge = view_size(true, 1 << 30, true, 1 << 30);
    ASSERT_TRUE(huge);
    const Area area(Coordinates(0, 0), *huge);
    EXPECT_EQ(area.size(), 67u * 67u);
    // A square from the cursor may be in the next chunk; then the margin.
    EXPECT_EQ(Area(Coordinates(15, 15), ViewSize{1, 1}).size(), 25u);
}

}  // namespace
