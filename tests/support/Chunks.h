#pragma once

// Chunks in a given state of play, built square by square for the tests.

#include <string>

#include "Chunk.h"

namespace yvtest {

// A chunk whose first `opened` squares are opened, the next `flagged` flagged, the rest closed.
inline yv::Chunk chunk_with(int opened, int flagged) {
    yv::Chunk chunk;
    int n = 0;
    for (auto& row : chunk.chunk)
        for (auto& square : row) {
            if (n < opened) square.state = yv::SquareState::OPENED;
            else if (n < opened + flagged) square.state = yv::SquareState::FLAGGED;
            ++n;
        }
    return chunk;
}

// The bytes of a chunk with a ring of mines around local (3..7, 3..7): opening inside the
// ring floods exactly its 25 squares and nothing beyond the chunk.
inline std::string ring_chunk_bytes() {
    std::string bytes(256, '\0');
    for (int x = 2; x <= 8; ++x)
        for (int y = 2; y <= 8; ++y)
            if (x == 2 || x == 8 || y == 2 || y == 8) bytes[y * 16 + x] = 0x08;
    return bytes;
}

}  // namespace yvtest
