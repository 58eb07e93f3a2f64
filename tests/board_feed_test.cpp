/*
 * Checks that BoardFeed hands out a board as batches of framed CHUNK_BYTES messages. Each batch
 * from next_batch is split by FrameParser, each payload is parsed into a MessageWrapper, and the
 * chunk's x and y are tallied in a map. A chunk sent twice therefore shows a count of 2, and a
 * missed chunk is absent. feed_all drives the feed until done() and lets a test change the board
 * between batches.
 */
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "BoardFeed.h"
#include "FrameParser.h"

namespace {

using Key = std::pair<int, int>;

yv::Board board_of(int chunks) {
    yv::Board board(yv::ChunkGenerator(0, 0));
    // One hundred chunks per row: chunk i sits at (i % 100, i / 100), so 2000 chunks fill rows 0
    // to 19.
    for (int i = 0; i < chunks; ++i) board.add_chunk(yv::Coordinates(i % 100, i / 100), yv::Chunk());
    return board;
}

// How often each chunk arrived in `batch`.
void count_chunks(const std::string& batch, std::map<Key, int>& seen) {
    // A fresh parser is used for each batch, so a frame split across two batches would not be
    // counted here.
    yv::FrameParser parser;
    parser.feed(batch);
    for (auto frame = parser.next(); frame.status == yv::FrameParser::Status::frame; frame = parser.next()) {
        yv::message::MessageWrapper wrapper;
        // A failing ASSERT returns from count_chunks only, so feed_all goes on to the next batch.
        ASSERT_EQ(yv::parse_payload(frame.payload, wrapper), yv::PayloadStatus::ok);
        ASSERT_EQ(wrapper.type(), yv::message::MessageWrapper::CHUNK_BYTES);
        ++seen[{wrapper.chunkbytes().x(), wrapper.chunkbytes().y()}];
    }
}

// Feeds the whole board, calling `meanwhile` after the first batch; returns what arrived.
template <typename Meanwhile>
std::map<Key, int> feed_all(yv::Board& board, Meanwhile meanwhile) {
    yv::server::BoardFeed feed(board);
    std::map<Key, int> seen;
    for (int batches = 0; !feed.done(); ++batches) {
        std::string batch = feed.next_batch(board);
        // Each of the BATCH_CHUNKS chunks in a batch may take up to 400 bytes.
        EXPECT_LE(batch.size(), yv::server::BoardFeed::BATCH_CHUNKS * 400);
        count_chunks(batch, seen);
        if (batches == 0) meanwhile();
        // Caps the loop at 1001 batches so that a feed whose done() never turns true fails the
        // test instead of hanging it.
        if (batches > 1000) ADD_FAILURE() << "the feed never ends";
        if (batches > 1000) break;
    }
    return seen;
}

}  // namespace

TEST(BoardFeed, SendsEveryChunkOnceInBatches) {
    yv::Board board = board_of(2000);
    const auto seen = feed_all(board, [] {});
    ASSERT_EQ(seen.size(), 2000u);
    for (const auto& [at, times] : seen) EXPECT_EQ(times, 1) << at.first << ", " << at.second;
}

TEST(BoardFeed, ChunksAddedMeanwhileNeverCostAChunkOfTheBoard) {
    // Additions that fit the map keep the feed's place; enough to rehash it reorder the
    // map, and the feed starts over. Either way every chunk of the board at the join
    // arrives at least once.
    for (int added : {10, 50'000}) {
        SCOPED_TRACE(added);
        yv::Board board = board_of(2000);
        // Reserving room first lets the 10 additions fit without a rehash, so only the 50'000 case
        // changes bucket_count, as the check below confirms.
        board.make_room_to_grow();
        const size_t buckets = board.get_chunks().bucket_count();
        const auto seen = feed_all(board, [&] {
            for (int i = 0; i < added; ++i) board.add_chunk(yv::Coordinates(-1 - i, 7), yv::Chunk());
            // This extra reserve makes sure the large case rehashes while the feed is under way.
            if (added > 10) board.chunks.reserve(board.chunks.size() * 4);
        });
        EXPECT_EQ(board.get_chunks().bucket_count() != buckets, added > 10);
        // Only the 2000 chunks present at the join are required; the added chunks at (-1 - i, 7)
        // may or may not arrive.
        for (int i = 0; i < 2000; ++i) EXPECT_TRUE(seen.count({i % 100, i / 100})) << i;
    }
}

TEST(BoardFeed, TheWholeBoardFeedCountsEachChunksMines) {
    yv::Board board(yv::ChunkGenerator(0, 0));
    for (int mines : {0, 1, 7}) {
        yv::Chunk chunk;
        // Mines go on the diagonal (i, i), and each chunk is placed at x equal to its mine count,
        // so mines() can be checked against x().
        for (int i = 0; i < mines; ++i) chunk.get(i, i).is_mine = true;
        board.add_chunk(yv::Coordinates(mines, 0), chunk);
    }
    // With true as the second argument, every message is expected to carry a mine count.
    yv::server::BoardFeed feed(board, true);
    yv::FrameParser parser;
    // All three chunks are expected in the first batch, so a single call is enough.
    parser.feed(feed.next_batch(board));
    int chunks = 0;
    for (auto frame = parser.next(); frame.status == yv::FrameParser::Status::frame; frame = parser.next()) {
        yv::message::MessageWrapper wrapper;
        ASSERT_EQ(yv::parse_payload(frame.payload, wrapper), yv::PayloadStatus::ok);
        ASSERT_TRUE(wrapper.chunkbytes().has_mines());
        EXPECT_EQ(wrapper.chunkbytes().mines(), wrapper.chunkbytes().x());
        ++chunks;
    }
    EXPECT_EQ(chunks, 3);
}
