#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "yarv.pb.h"
#include "Board.h"
#include "PairHash.h"
#include "Coordinates.h"

namespace yv::server {

// The CHUNK_BYTES message of a chunk as clients may see it: a mine shows only once its
// square is open.
void chunk_update_message(int x, int y, const Chunk& chunk, message::MessageWrapper& out);

// Sends a joining player the board as it stood when it joined, one batch at a time as
// its connection drains, so that a join costs a bounded amount of memory whatever the
// size of the board. Chunks change meanwhile: each batch is read from the board as it is
// then, and a chunk broadcast since the join is not sent again.
class BoardFeed {
public:
    static constexpr size_t BATCH_CHUNKS = 512;

    explicit BoardFeed(const ChunkList& chunks);

    // The frames of the next batch in one buffer; empty once the whole board has gone.
    std::string next_batch(Board& board);
    // The chunk at `c` has just been sent to everyone, this player included.
    void sent_meanwhile(const Coordinates& c);
    bool done() const { return position == keys.size(); }

private:
    std::vector<Coordinates> keys;
    size_t position = 0;
    std::unordered_set<Coordinates, int_pair_hash<Coordinates>> already_sent;
};

}  // namespace yv::server
