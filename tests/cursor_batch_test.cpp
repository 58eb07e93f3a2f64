// The moves a client with an area hears of once a second: a bounded batch, each player's
// latest position, those waiting longest first.
#include "CursorBatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Frame.h"
#include "FrameParser.h"
#include "yarv.pb.h"

namespace {

using yv::message::MessageWrapper;
using yv::server::CursorBatch;

std::vector<MessageWrapper> frames_of(const std::string& bytes) {
    yv::FrameParser parser;
    parser.feed(bytes);
    std::vector<MessageWrapper> out;
    yv::drain_frames(
        parser,
        [&](std::string_view payload) {
            out.emplace_back().ParseFromArray(payload.data(), static_cast<int>(payload.size()));
            return true;
        },
        [](uint32_t) {});
    return out;
}

TEST(CursorBatchTest, ACrowdComesRoundInBoundedBatchesWithLatestPositions) {
    CursorBatch batch;
    const int players = static_cast<int>(CursorBatch::MAX_PLAYERS) + 10;
    for (int id = 0; id < players; ++id) batch.moved(id, id, 0);
    batch.moved(0, 100, 100);  // moved again: still first, at its latest place
    batch.moved(1, 1, 1);
    batch.forget(1);

    const auto first = frames_of(batch.take());
    ASSERT_EQ(first.size(), CursorBatch::MAX_PLAYERS);
    EXPECT_EQ(first[0].cursormove().id(), 0);
    EXPECT_EQ(first[0].cursormove().x(), 100);
    EXPECT_EQ(first[1].cursormove().id(), 2);
    const auto rest = frames_of(batch.take());
    EXPECT_EQ(rest.size(), static_cast<size_t>(players - 1) - CursorBatch::MAX_PLAYERS);
    EXPECT_EQ(rest.back().cursormove().id(), players - 1);
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(batch.take().empty());
}

}  // namespace
