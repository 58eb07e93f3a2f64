#pragma once

#include <cstddef>
#include <string>

#include "yarv.pb.h"
#include "Board.h"

namespace yv::server {

// The CHUNK_BYTES message of a chunk as clients may see it: a mine shows only once its
// square is open, though the count of its mines goes with it.
void chunk_update_message(int x, int y, const Chunk& chunk, message::MessageWrapper& out);

// Sends a joining player the board, one batch at a time as its connection drains, so
// that a join costs the same small memory whatever the size of the board: the feed is
// a place in the board's chunk map, not a copy of its keys. Each batch is read from the
// board as it is then.
//
// Chunks are only ever added to the map. An addition keeps the place valid (the new
// chunk goes out to everyone anyway); an addition that makes the map rehash reorders it,
// and the feed then starts over from the beginning: a chunk may arrive twice, none is
// missed. A rehash needs the board to grow by half, so this is rare.
class BoardFeed {
public:
    // About 18 KB: with the queue topped up below 16 KiB, a joiner that stops reading
    // holds about 34 KB of the server's memory in its queue.
    static constexpr size_t BATCH_CHUNKS = 64;

    // With `whole_board`, each chunk is marked as part of a feed the client asked for.
    explicit BoardFeed(const Board& board, bool whole_board = false);

    // The frames of the next batch in one buffer; empty once the whole board has gone.
    std::string next_batch(const Board& board);
    bool done() const { return finished; }

private:
    ChunkList::const_iterator place;
    size_t buckets;
    bool whole_board;
    bool finished = false;
};

}  // namespace yv::server
