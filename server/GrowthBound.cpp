#include "GrowthBound.h"

#include <algorithm>
#include <vector>

#include "Utils.h"

namespace yv {
namespace {

using utils::chunk_of;
using utils::chunk_step;
using utils::local_of;
using utils::step;

// A few dozen chunk coordinates at most, so a vector searched in full is quickest.
class ChunkRegion {
public:
    void add(int cx, int cy) {
        const Coordinates c(cx, cy);
        if (std::find(chunks.begin(), chunks.end(), c) == chunks.end()) chunks.push_back(c);
    }
    // The chunks of the squares within `radius` of (x, y).
    void add_squares_around(int x, int y, int radius) {
        for (int dx = -radius; dx <= radius; ++dx)
            for (int dy = -radius; dy <= radius; ++dy) add(chunk_of(step(x, dx)), chunk_of(step(y, dy)));
    }
    // The chunks within `radius` chunks of the chunk holding (x, y).
    void add_chunks_around(int x, int y, int radius) {
        for (int dx = -radius; dx <= radius; ++dx)
            for (int dy = -radius; dy <= radius; ++dy) add(chunk_step(chunk_of(x), dx), chunk_step(chunk_of(y), dy));
    }
    int missing(const Board& board) const {
        const ChunkList& list = board.get_chunks();
        return static_cast<int>(std::count_if(chunks.begin(), chunks.end(),
                                              [&](const Coordinates& c) { return list.find(c) == list.end(); }));
    }

private:
    std::vector<Coordinates> chunks;
};

const Square* square_at(const Board& board, int x, int y) {
    const ChunkList& list = board.get_chunks();
    auto it = list.find(Coordinates(chunk_of(x), chunk_of(y)));
    return it == list.end() ? nullptr : &it->second.get(local_of(x), local_of(y));
}

// Whether an open of the square at (x, y) chords; true when that cannot be told without
// a chunk that is missing.
bool may_chord(const Board& board, int x, int y, const Square& square) {
    int flags = 0;
    bool known = true;
    utils::for_around_inline(x, y, [&](int nx, int ny) {
        const Square* around = square_at(board, nx, ny);
        if (around == nullptr)
            known = false;
        else
            flags += around->state == SquareState::FLAGGED;
    });
    return !known || flags == square.number;
}

}  // namespace

int new_chunks_bound_open(const Board& board, int x, int y) {
    ChunkRegion region;
    const Square* square = square_at(board, x, y);
    if (square == nullptr || (square->state == SquareState::CLOSED && square->is_mine)) {
        region.add_chunks_around(x, y, 2);
    } else if (square->state == SquareState::CLOSED) {
        region.add_squares_around(x, y, 1);
    } else if (square->state == SquareState::OPENED && may_chord(board, x, y, *square)) {
        utils::for_around_inline(x, y, [&](int nx, int ny) { region.add_chunks_around(nx, ny, 2); });
    }
    return region.missing(board);
}

int new_chunks_bound_flag(const Board& board, int x, int y, bool show_overflagged) {
    const Square* square = square_at(board, x, y);
    if (square != nullptr && square->state == SquareState::OPENED) return 0;
    ChunkRegion region;
    region.add_squares_around(x, y, show_overflagged ? 2 : 0);
    return region.missing(board);
}

}  // namespace yv
