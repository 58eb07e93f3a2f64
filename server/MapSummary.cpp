/*
 * Answers a request for a window of chunks with one CHUNK_REQUEST frame: the sides are cut to
 * 1..MAX_SIDE, and every chunk of the window gets two bits, packed row by row.
 */
#include "MapSummary.h"

#include <algorithm>

#include "ChunkState.h"
#include "Wrapping.h"

namespace yv::server {

bool MapSummary::asks_window(const message::ChunkRequest& request) {
    return request.has_width() && request.has_height();
}

message::MessageWrapper MapSummary::answer(const Board& board, const message::ChunkRequest& request) {
    // A zero or negative side becomes 1, and one over MAX_SIDE becomes MAX_SIDE.
    const int width = std::clamp(request.width(), 1, MAX_SIDE);
    const int height = std::clamp(request.height(), 1, MAX_SIDE);
    // The window starts at a chunk, whatever number came.
    const int left = utils::chunk_add(request.x(), 0);
    const int top = utils::chunk_add(request.y(), 0);

    // Four chunks a byte, rounded up: a 3x3 window needs (9 + 3) / 4 = 3 bytes. A chunk the board
    // lacks keeps its zero bits.
    std::string states((static_cast<size_t>(width) * static_cast<size_t>(height) + 3) / 4, '\0');
    const ChunkList& chunks = board.get_chunks();
    size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, ++i) {
            const auto found = chunks.find(Coordinates(utils::chunk_add(left, x), utils::chunk_add(top, y)));
            if (found == chunks.end()) continue;
            const auto state = static_cast<unsigned>(chunk_state(found->second));
            // Chunk i goes into byte i / 4 at bit 2 * (i % 4): i = 5 lands in byte 1, bits 2 and
            // 3.
            states[i / 4] = static_cast<char>(static_cast<unsigned char>(states[i / 4]) | (state << (2 * (i % 4))));
        }
    }

    message::MessageWrapper frame;
    frame.set_type(message::MessageWrapper::CHUNK_REQUEST);
    auto* summary = frame.mutable_chunksummary();
    // The window is sent back as cut, so the client reads the bits against the sides actually
    // used.
    summary->set_x(left);
    summary->set_y(top);
    summary->set_width(width);
    summary->set_height(height);
    summary->set_states(std::move(states));
    return frame;
}

}  // namespace yv::server
