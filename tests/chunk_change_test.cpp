/*
 * Drives classify_chunk_change through a table of cases: each case builds the later copy of a
 * chunk from counts of opened and flagged squares and, unless its earlier counts are marked
 * unknown, an earlier copy too, then compares the verdict with the expected one.
 */
#include "ChunkChange.h"

#include <string>

#include <gtest/gtest.h>

#include "Chunks.h"

using namespace yv;

namespace {

struct ChangeCase {
    const char* name;
    // A before_opened of -1 makes the test pass nullptr as the earlier chunk, and before_flagged
    // is then not read.
    int before_opened, before_flagged;  // -1: not known before
    int after_opened, after_flagged;
    ChunkChange expected;
};

class ChunkChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChunkChanges, AreToldFromTheTwoCopies) {
    const ChangeCase& c = GetParam();
    const Chunk after = yvtest::chunk_with(c.after_opened, c.after_flagged);
    if (c.before_opened < 0) {
        EXPECT_EQ(classify_chunk_change(nullptr, after), c.expected);
    } else {
        const Chunk before = yvtest::chunk_with(c.before_opened, c.before_flagged);
        EXPECT_EQ(classify_chunk_change(&before, after), c.expected);
    }
}

// In these cases cleared comes only when opened plus flagged first reaches 256, as 200 + 55 = 255
// going to 200 + 56, and reset only when opened squares fall to zero from above it; each case's
// name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkChanges,
    ::testing::Values(ChangeCase{"first_sight_of_a_finished_chunk", -1, 0, 256, 0, ChunkChange::none},
                      ChangeCase{"opened_squares_all_gone", 10, 3, 0, 0, ChunkChange::reset},
                      ChangeCase{"flags_only_gone_is_an_unflag", 0, 3, 0, 0, ChunkChange::none},
                      ChangeCase{"nothing_opened_before_or_after", 0, 0, 0, 0, ChunkChange::none},
                      ChangeCase{"more_opened", 10, 0, 20, 0, ChunkChange::none},
                      ChangeCase{"last_square_opened", 255, 0, 256, 0, ChunkChange::cleared},
                      ChangeCase{"last_square_flagged", 200, 55, 200, 56, ChunkChange::cleared},
                      ChangeCase{"still_finished", 200, 56, 199, 57, ChunkChange::none},
                      ChangeCase{"finished_chunk_reset", 256, 0, 0, 0, ChunkChange::reset}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
