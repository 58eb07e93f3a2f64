/*
 * Checks that BoardProgress keeps its known, cleared and flags totals right as chunks are swapped
 * one at a time through replace, and that recount over a whole ChunkList gives the same totals.
 */
#include "BoardProgress.h"

#include <gtest/gtest.h>

#include "Chunks.h"

using namespace yv;

TEST(BoardProgress, CountsChunkByChunkAndAgreesWithARecount) {
    BoardProgress p;
    const Chunk fresh = yvtest::chunk_with(0, 0), half = yvtest::chunk_with(100, 3), done = yvtest::chunk_with(250, 6);
    p.replace(nullptr, fresh);
    p.replace(nullptr, half);
    EXPECT_EQ(p.known, 2);
    EXPECT_EQ(p.cleared, 0);
    EXPECT_EQ(p.flags, 3);
    // replace takes the old chunk's share off before adding the new one's: flags go 3 - 3 + 6 = 6,
    // and known stays 2 because a chunk was swapped, not added.
    p.replace(&half, done);
    EXPECT_EQ(p.known, 2);
    EXPECT_EQ(p.cleared, 1);
    EXPECT_EQ(p.flags, 6);
    // A mine reset the finished chunk.
    p.replace(&done, fresh);
    EXPECT_EQ(p.cleared, 0);
    EXPECT_EQ(p.flags, 0);

    ChunkList board{{Coordinates(0, 0), fresh}, {Coordinates(1, 0), done}, {Coordinates(0, 1), half}};
    p.recount(board);
    EXPECT_EQ(p.known, 3);
    EXPECT_EQ(p.cleared, 1);
    EXPECT_EQ(p.flags, 9);
}
