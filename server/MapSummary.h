#pragma once

#include "yarv.pb.h"
#include "Board.h"

namespace yv::server {

// The answer to a request for the states of a window of chunks: at most MAX_SIDE chunks
// a side (a larger window is cut to it), two bits a chunk.
class MapSummary {
public:
    static constexpr int MAX_SIDE = 64;

    // Whether `request` asks for a window rather than one chunk.
    static bool asks_window(const message::ChunkRequest& request);

    // The CHUNK_REQUEST frame answering `request` with the board as it is.
    static message::MessageWrapper answer(const Board& board, const message::ChunkRequest& request);
};

}  // namespace yv::server
