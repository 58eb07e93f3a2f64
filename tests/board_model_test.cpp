/*
 * Pins down the board model: how global coordinates split into chunk and local coordinates, how a
 * square packs into one byte and a chunk into 256 bytes, and how the neighbour walks wrap at the
 * ends of the int and chunk ranges. It also covers the keyed coordinate hash, mine generation, and
 * how a Board creates, stores and clears chunks. Board tests read logs through LogCapture to see
 * when a chunk is generated. The growth test checks the spare capacity that the chunk map keeps.
 */
#include "Board.h"

#include <gtest/gtest.h>

#include <boost/log/core.hpp>

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>
#include <typeinfo>
#include <vector>

#include "TestSupport.h"
#include "Chunk.h"
#include "ChunkGenerator.h"
#include "PairHash.h"
#include "Utils.h"

using yv::Coordinates;
using yv::Square;
using yv::SquareState;
using namespace yv::utils;

namespace {

int count_mines(const yv::Chunk& chunk) {
    int mines = 0;
    for (const auto& row : chunk.chunk)
        for (const auto& s : row) mines += s.is_mine;
    return mines;
}

}  // namespace

TEST(Coordinates, GlobalChunkAndLocalConversions) {
    struct Case {
        Coordinates global, chunk, local;
    };
    // Chunk coordinates are the floor of global / 16, and local coordinates are the non-negative
    // remainder. For example, -17 gives chunk -2 and local 15, not -1 and -1. The last case,
    // INT_MIN and INT_MAX, gives the ends of the chunk range.
    const Case cases[] = {
        {{-1, -1}, {-1, -1}, {15, 15}}, {{-16, 15}, {-1, 0}, {0, 15}}, {{-17, 16}, {-2, 1}, {15, 0}},
        {{16, 31}, {1, 1}, {0, 15}},    {{0, 0}, {0, 0}, {0, 0}},      {{-2147483647 - 1, 2147483647}, {-134217728, 134217727}, {0, 15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.global.x() << "," << c.global.y());
        EXPECT_EQ(to_chunk_coordinates(c.global), c.chunk);
        EXPECT_EQ(to_local_coordinates(c.global), c.local);
        // Converting back must restore the global value exactly, including at both ends of the int
        // range.
        EXPECT_EQ(to_global_coordinates(c.local, c.chunk), c.global);
    }
    // A square counts as on a chunk boundary when either local coordinate is 0 or 15.
    EXPECT_TRUE(on_chunk_boundary(Coordinates(0, 15)));
    EXPECT_TRUE(on_chunk_boundary(Coordinates(15, 7)));
    EXPECT_FALSE(on_chunk_boundary(Coordinates(1, 14)));
}

TEST(Square, ByteLayout) {
    Square s = Square::from_byte(0x39);
    EXPECT_EQ(s.state, SquareState::OPENED);
    EXPECT_FALSE(s.overflag);
    EXPECT_TRUE(s.is_mine);
    EXPECT_EQ(s.number, 3);
    // Every one of the 256 byte values must survive from_byte then to_byte unchanged, so no bit is
    // dropped or normalised.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(Square::from_byte(static_cast<uint8_t>(b)).to_byte(), b);
    EXPECT_EQ(Square{}.to_byte(), 0);
}

TEST(Chunk, SerialOrderIsRowMajorAndRoundTrips) {
    yv::Chunk chunk;
    chunk.get(3, 2) = Square::from_byte(0x39);
    chunk.get(15, 0) = Square::from_byte(0x02);
    auto bytes = chunk.serialize();
    // The bytes are row-major with x varying fastest: (3, 2) lands at 2 * 16 + 3 = 35, and (15, 0)
    // lands at 15.
    EXPECT_EQ(static_cast<uint8_t>(bytes[35]), 0x39);
    EXPECT_EQ(static_cast<uint8_t>(bytes[15]), 0x02);
    yv::Chunk copy;
    copy.deserialize(bytes.get());
    EXPECT_EQ(copy, chunk);
}

TEST(Chunk, TransformAndAllSquares) {
    EXPECT_TRUE(yv::Chunk::CHUNK_EMPTY.all_squares([](const Square& s) { return s.state == SquareState::CLOSED; }));
    yv::Chunk chunk;
    int visited = 0;
    // transform_copy changes and returns a copy, and the checks below confirm the original stays
    // all CLOSED.
    auto opened = chunk.transform_copy([&](Square& s) {
        s.state = SquareState::OPENED;
        ++visited;
    });
    EXPECT_EQ(visited, 256);
    EXPECT_TRUE(chunk.all_squares([](const Square& s) { return s.state == SquareState::CLOSED; }));
    EXPECT_TRUE(opened.all_squares([](const Square& s) { return s.state == SquareState::OPENED; }));
    // An empty SquareFn is not skipped: calling transform with it throws bad_function_call.
    EXPECT_THROW(chunk.transform(yv::SquareFn{}), std::bad_function_call);
}

TEST(Utils, ForAroundVisitsTheBlockColumnByColumn) {
    std::vector<Coordinates> calls;
    // Visits the 3x3 block column by column: x runs from -1 to 1 in the outer loop and y from -1
    // to 1 in the inner loop.
    for_around(0, 0, [&](int x, int y) { calls.emplace_back(x, y); });
    const std::vector<Coordinates> expected{{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0},
                                            {0, 1},   {1, -1}, {1, 0},  {1, 1}};
    EXPECT_EQ(calls, expected);
}

TEST(Utils, HashVectors) {
    auto h = [](int v) { return std::hash<int>{}(v); };
    // Fixed expected values pin hash_combine exactly, so any change to its mixing shows up here.
    EXPECT_EQ(yv::hash_combine(0, 0), 0x9e377b9u);
    EXPECT_EQ(yv::hash_combine(h(1), h(2)), 165902394u);
    EXPECT_EQ(yv::hash_combine(h(-1), h(-1)), 0x4000000009e37777u);
}

TEST(Utils, TheKeyedHashSpreadsKeysThatShareOneUnkeyedHash) {
    // Chunks (-(64y + y/4), y) all had one hash before the hash was keyed.
    std::vector<Coordinates> colliding;
    // Each of these 20000 coordinates has the same unkeyed hash, as the assert below verifies.
    for (int y = 0; y < 20000; ++y) colliding.emplace_back(-(64 * y + y / 4), y);
    auto unkeyed = [](const Coordinates& c) {
        return yv::hash_combine(std::hash<int>{}(c.x()), std::hash<int>{}(c.y()));
    };
    for (const auto& c : colliding) ASSERT_EQ(unkeyed(c), unkeyed(colliding[0]));

    std::unordered_set<Coordinates, yv::int_pair_hash<Coordinates>> set(colliding.begin(), colliding.end());
    size_t largest = 0;
    // The fullest bucket after inserting all keys measures how evenly the keyed hash spreads them.
    for (size_t b = 0; b < set.bucket_count(); ++b) largest = std::max(largest, set.bucket_size(b));
    // About one key per bucket: a random spread puts at most a handful in the fullest.
    EXPECT_LE(largest, 12u);

    // Another key gives other values: the key decides, not the coordinates alone.
    const yv::HashKey a{1, 2}, b{3, 4};
    int same = 0;
    // Counts the coordinates whose hash is equal under both keys; none should be.
    for (const auto& c : colliding) same += yv::keyed_pair_hash(c.x(), c.y(), a) == yv::keyed_pair_hash(c.x(), c.y(), b);
    EXPECT_EQ(same, 0);
}

TEST(Utils, NeighboursWrapAtTheEndsOfTheIntRange) {
    constexpr int MIN = std::numeric_limits<int>::min();
    constexpr int MAX = std::numeric_limits<int>::max();
    std::vector<Coordinates> calls;
    // Neighbours of (MAX, MIN) wrap around: x + 1 becomes MIN and y - 1 becomes MAX, with the same
    // column-by-column order.
    for_around(MAX, MIN, [&](int x, int y) { calls.emplace_back(x, y); });
    const std::vector<Coordinates> expected{{MAX - 1, MAX}, {MAX - 1, MIN}, {MAX - 1, MIN + 1},
                                            {MAX, MAX},     {MAX, MIN},     {MAX, MIN + 1},
                                            {MIN, MAX},     {MIN, MIN},     {MIN, MIN + 1}};
    EXPECT_EQ(calls, expected);

    // Chunk coordinates span 28 bits and wrap there.
    constexpr int CMIN = -(1 << 27);
    // The chunk range is 28 bits, from -2^27 to 2^27 - 1, and for_around_chunk wraps at those
    // ends.
    constexpr int CMAX = (1 << 27) - 1;
    std::set<std::pair<int, int>> chunks;
    for_around_chunk(CMAX, CMIN, [&](int cx, int cy) { chunks.insert({cx, cy}); });
    const std::set<std::pair<int, int>> expected_chunks{{CMAX - 1, CMAX}, {CMAX - 1, CMIN}, {CMAX - 1, CMIN + 1},
                                                        {CMAX, CMAX},     {CMAX, CMIN},     {CMAX, CMIN + 1},
                                                        {CMIN, CMAX},     {CMIN, CMIN},     {CMIN, CMIN + 1}};
    EXPECT_EQ(chunks, expected_chunks);
    // The corner square (MAX, MIN) falls in the corner chunk (CMAX, CMIN), tying the two ranges
    // together.
    EXPECT_EQ(to_chunk_coordinates(Coordinates(MAX, MIN)), Coordinates(CMAX, CMIN));
}

TEST(Utils, IntToHex) {
    // int_to_hex gives eight uppercase hex digits of the two's-complement value, so -1 becomes all
    // F's.
    EXPECT_EQ(int_to_hex(255), L"000000FF");
    EXPECT_EQ(int_to_hex(-1), L"FFFFFFFF");
    EXPECT_EQ(int_to_hex(-1166720789), L"BA7540EB");
    // modulo returns a non-negative result: -17 mod 16 is 15, not -1.
    EXPECT_EQ(modulo(-17, 16), 15);
}

TEST(ChunkGenerator, DefaultSettingsGiveThirtyToFortySixMinesAndLogTheCount) {
    yvtest::LogCapture log;
    yv::ChunkGenerator generator(0.15, 0.03);
    std::set<int> counts;
    for (int i = 0; i < 200; ++i) {
        // Clearing the log for each chunk lets the check below expect exactly one generator
        // message per chunk.
        log.clear();
        auto chunk = generator.generate(yv::Coordinates(i, -i));
        int mines = count_mines(chunk);
        counts.insert(mines);
        EXPECT_GE(mines, 30);
        EXPECT_LE(mines, 46);
        // A fresh chunk must have no bits set other than 0x08 in any square.
        EXPECT_TRUE(chunk.all_squares([](const Square& s) { return (s.to_byte() & ~0x08) == 0; }));
        auto messages = log.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind("[ckgen] generating chunk with " + std::to_string(mines) + " mines (", 0), 0u)
            << messages[0];
    }
    // More than three distinct counts over 200 chunks shows that each chunk's count is drawn anew.
    EXPECT_GT(counts.size(), 3u) << "each chunk must be seeded afresh";
}

TEST(ChunkGenerator, ZeroDensityGivesNoMines) {
    yvtest::LogCapture log;
    auto chunk = yv::ChunkGenerator(0, 0).generate(yv::Coordinates(0, 0));
    EXPECT_EQ(chunk, yv::Chunk::CHUNK_EMPTY);
    // With zero density the message reports 0 mines and 0%.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[ckgen] generating chunk with 0 mines (0%)"});
}

// The mines follow from the key, the place and how many chunks came before: the same
// key reproduces them, and anything else gives new ones.
TEST(ChunkGenerator, MinesFollowTheKeyThePlaceAndTheCount) {
    yvtest::LogCapture log;
    yv::ChunkGenerator::Key key{};
    key[0] = 1;
    yv::ChunkGenerator::Key other_key = key;
    // other_key differs from key only in its last byte.
    other_key[31] = 1;
    auto first_chunk = [](yv::ChunkGenerator::Key k, yv::Coordinates at) {
        return yv::ChunkGenerator(0.15, 0.03, k).generate(at);
    };
    const yv::Chunk reference = first_chunk(key, yv::Coordinates(3, 4));
    EXPECT_EQ(first_chunk(key, yv::Coordinates(3, 4)), reference);
    EXPECT_NE(first_chunk(key, yv::Coordinates(4, 3)), reference);
    // A y offset of 65536 must still change the mines, so the place is not reduced to 16 bits.
    EXPECT_NE(first_chunk(key, yv::Coordinates(3, 4 - 65536)), reference);
    EXPECT_NE(first_chunk(other_key, yv::Coordinates(3, 4)), reference);
    yv::ChunkGenerator generator(0.15, 0.03, key);
    generator.generate(yv::Coordinates(3, 4));
    // The same generator making the same place a second time must give different mines, because
    // the count of chunks made so far also feeds in.
    EXPECT_NE(generator.generate(yv::Coordinates(3, 4)), reference) << "a chunk made again must get new mines";
    // Without a key given, each generator draws its own.
    EXPECT_NE(yv::ChunkGenerator(0.15, 0.03).generate(yv::Coordinates(0, 0)),
              yv::ChunkGenerator(0.15, 0.03).generate(yv::Coordinates(0, 0)));
}

TEST(Board, DefaultBoardHoldsTheOriginChunkOnly) {
    yvtest::LogCapture log;
    yv::Board board;
    ASSERT_EQ(board.get_chunks().size(), 1u);
    EXPECT_TRUE(board.get_chunk(0, 0).has_value());
    // Constructing a Board generates only the origin chunk: one generator log line, and no board
    // log line.
    EXPECT_EQ(log.count("[ckgen]"), 1u);
    EXPECT_EQ(log.count("[board]"), 0u);
}

TEST(Board, ServerModeGeneratesOnFirstTouchOnly) {
    yv::Board board;
    yvtest::LogCapture log;
    board.get(Coordinates(-1, -1));
    auto messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    // A first touch logs the board message and then the generator message, in that order.
    EXPECT_EQ(messages[0], "[board] generating chunk at (-1, -1)");
    EXPECT_EQ(messages[1].rfind("[ckgen]", 0), 0u);
    EXPECT_EQ(board.get_chunks().size(), 2u);
    log.clear();
    // (-16, -16) lies in the chunk already made for (-1, -1), so nothing new is generated or
    // logged.
    board.get(-16, -16);
    EXPECT_TRUE(log.messages().empty());

    // get_chunk only looks up a chunk and never creates one.
    EXPECT_FALSE(board.get_chunk(5, 5).has_value());
    EXPECT_EQ(board.get_chunks().size(), 2u);
    const yv::Board& const_board = board;
    // In server mode, a const get cannot generate a missing chunk, so it throws bad_cast.
    EXPECT_THROW(const_board.get(0, 0), std::bad_cast);
}

TEST(Board, AGrowingBoardAlwaysHasRoomForHalfAsManyChunksAgain) {
    // A rehash while a background save runs would copy most of the pages its process
    // shares with the server; a board that keeps this room never needs one then.
    yv::Board board(yv::ChunkGenerator(0, 0));
    auto room = [&board] {
        // Room is the number of chunks the map holds before it must rehash: bucket_count times
        // max_load_factor.
        return static_cast<size_t>(static_cast<float>(board.chunks.bucket_count()) * board.chunks.max_load_factor());
    };
    // Logging is turned off because each new chunk writes two log lines, which would flood the
    // 200000-chunk loop.
    boost::log::core::get()->set_logging_enabled(false);  // two lines for every chunk
    size_t rehashes = 0;
    size_t buckets = board.chunks.bucket_count();
    for (int i = 0; i < 200000; ++i) {
        // Steps of 16 make each get touch a new chunk, 500 per row.
        board.get(16 * (i % 500), 16 * (i / 500));
        if (board.chunks.bucket_count() != buckets) {
            ++rehashes;
            buckets = board.chunks.bucket_count();
        }
        // After every single insertion, the map must have room for 1.5 times its current size.
        ASSERT_GE(room(), board.chunks.size() + board.chunks.size() / 2) << board.chunks.size() << " chunks";
    }
    boost::log::core::get()->set_logging_enabled(true);
    EXPECT_LE(rehashes, 12u) << "the table grows geometrically";

    // rehash(0) shrinks the map to its minimum, breaking the invariant so that make_room_to_grow
    // can be seen to restore it.
    board.chunks.rehash(0);
    ASSERT_LT(room(), board.chunks.size() + board.chunks.size() / 2);
    board.make_room_to_grow();
    EXPECT_GE(room(), board.chunks.size() + board.chunks.size() / 2);
}

TEST(Board, ClientModeReadsMissingChunksAsEmpty) {
    yv::Board board(yv::ChunkGenerator(0, 0));
    board.set_client_mode(true);
    // In client mode a missing chunk reads as a zero square, and neither const nor non-const get
    // creates it.
    EXPECT_EQ(board.get(100, 100).to_byte(), 0);
    const yv::Board& const_board = board;
    EXPECT_EQ(const_board.get(100, 100).to_byte(), 0);
    EXPECT_TRUE(board.get_chunks().empty());

    yv::Chunk chunk;
    chunk.get(4, 4) = Square::from_byte(0x21);
    board.add_chunk(Coordinates(6, 6), chunk);
    // (100, 100) is chunk (6, 6) at local (4, 4), since 100 = 6 * 16 + 4, so the added square is
    // now read there.
    EXPECT_EQ(const_board.get(100, 100).to_byte(), 0x21);
}

TEST(Board, AddChunkReplacesEverySquare) {
    yv::Board board(yv::ChunkGenerator(0, 0));
    yv::Chunk first;
    first.transform([](Square& s) { s = Square::from_byte(0x0A); });
    board.add_chunk(Coordinates(0, 0), first);
    // A second add_chunk at the same place replaces the first chunk whole rather than merging the
    // two.
    board.add_chunk(Coordinates(0, 0), yv::Chunk::CHUNK_EMPTY);
    EXPECT_EQ(**board.get_chunk(0, 0), yv::Chunk::CHUNK_EMPTY);
}

TEST(Board, ClearAtClearsTheBlockAroundASquare) {
    // Density 1 makes every square a mine, so every cleared square is visible as a non-mine.
    yv::Board board(yv::ChunkGenerator(1, 0));  // every square a mine
    yvtest::LogCapture log;
    board.clear_at(20, 20);
    // (20, 20) lies in chunk (1, 1) at local (4, 4).
    EXPECT_TRUE(log.contains("Clearing around (X: 4 Y: 4), Chunk 1, 1."));
    auto& chunk = **board.get_chunk(1, 1);
    for (int lx = 0; lx < 16; ++lx)
        for (int ly = 0; ly < 16; ++ly)
            EXPECT_EQ(chunk.get(lx, ly).is_mine, !(lx >= 3 && lx <= 5 && ly >= 3 && ly <= 5)) << lx << "," << ly;
}

TEST(Board, ClearAtOnAChunkCornerReachesTheNeighbours) {
    yv::Board board(yv::ChunkGenerator(1, 0));
    // The 3x3 block spans global 15 to 17 on both axes, across chunks (0, 0), (1, 0), (0, 1) and
    // (1, 1).
    board.clear_at(16, 16);  // local (0, 0) of chunk (1, 1)
    int cleared = 0;
    for (const auto& [c, chunk] : board.get_chunks()) cleared += 256 - count_mines(chunk);
    // All nine cleared squares are counted across the chunks now present, so clear_at reached each
    // neighbouring chunk.
    EXPECT_EQ(cleared, 9);
    EXPECT_FALSE(board.get(15, 15).is_mine);
    EXPECT_FALSE(board.get(17, 17).is_mine);
    EXPECT_FALSE(board.get(15, 17).is_mine);
    // (18, 18) lies just outside the block and keeps its mine.
    EXPECT_TRUE(board.get(18, 18).is_mine);
}
