#pragma once

// What the game's rules and its flood fill share: square access for the length of one
// handler call and the counts around a square. Private to the game's sources.

#include <cstdint>

#include "Game.h"
#include "Utils.h"

namespace yv {

using utils::AROUND;
using utils::chunk_of;
using utils::chunk_step;
using utils::local_of;
using utils::global_of;
using utils::Offset;
using utils::step;

constexpr auto is_flagged = [](const Square& s) { return s.state == SquareState::FLAGGED; };
constexpr auto is_mine = [](const Square& s) { return s.is_mine; };

// Whether the 3x3 block around a square lies in the square's chunk, along one axis (a
// global or a chunk-relative coordinate).
[[gnu::always_inline]] inline bool block_inside(int v) {
    return static_cast<unsigned>(local_of(v) - 1) < CHUNK_SIZE - 2;
}

// The mines of the 3x3 block around a square whose block lies inside its chunk: the
// chunk's rows of 16 squares are contiguous.
[[gnu::always_inline]] inline int mines_around_inside(const Square& square) {
    const Square* p = &square;
    return p[-CHUNK_SIZE - 1].is_mine + p[-CHUNK_SIZE].is_mine + p[-CHUNK_SIZE + 1].is_mine + p[-1].is_mine +
           p[0].is_mine + p[1].is_mine + p[CHUNK_SIZE - 1].is_mine + p[CHUNK_SIZE].is_mine +
           p[CHUNK_SIZE + 1].is_mine;
}

// Square access for the length of one handler call. Hashing a chunk per square access
// would dominate a flood fill, so the last chunks used are kept by pointer: chunks keep
// their addresses in the board's map, and nothing removes one during a call.
class Game::Squares {
public:
    Squares(Board& board, ChunkSet& generated) : board(board), generated(generated) {}

    [[gnu::always_inline]] Square& at(int x, int y) {
        Chunk* chunk = chunk_at(x, y);
        return chunk ? chunk->chunk[local_of(y)][local_of(x)] : board.get(x, y);
    }
    Square& at(const Coordinates& c) { return at(c.x(), c.y()); }

    // The chunk holding global (x, y), generated as Board::get would do it; null only
    // for a board that never generates.
    [[gnu::always_inline]] Chunk* chunk_at(int x, int y) {
        const int cx = chunk_of(x);
        const int cy = chunk_of(y);
        Slot& slot = slots[slot_of(cx, cy)];
        if (slot.chunk != nullptr && slot.cx == cx && slot.cy == cy) return slot.chunk;
        return lookup(slot, x, y);
    }

    // Counts the squares of the 3x3 block around (x, y) for which pred holds.
    template <typename Pred>
    [[gnu::always_inline]] int count_around(int x, int y, Pred pred) {
        const int lx = local_of(x);
        const int ly = local_of(y);
        if (lx >= 1 && lx <= 14 && ly >= 1 && ly <= 14) {
            if (Chunk* chunk = chunk_at(x, y)) {
                int n = 0;
                for (int cx = lx - 1; cx <= lx + 1; ++cx)
                    for (int cy = ly - 1; cy <= ly + 1; ++cy) n += pred(chunk->chunk[cy][cx]);
                return n;
            }
        }
        Square* cells[9];
        block(x, y, cells);
        int n = 0;
        for (Square* cell : cells) n += pred(*cell);
        return n;
    }

    // The nine cells of the 3x3 block around (x, y), in walking order. A block on a chunk
    // border spans up to four chunks: each is looked up once.
    [[gnu::always_inline]] void block(int x, int y, Square* cells[9]) {
        const int xs[3] = {step(x, -1), x, step(x, 1)};
        const int ys[3] = {step(y, -1), y, step(y, 1)};
        Chunk* chunks[3][3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                if (i > 0 && chunk_of(xs[i]) == chunk_of(xs[i - 1]))
                    chunks[i][j] = chunks[i - 1][j];
                else if (j > 0 && chunk_of(ys[j]) == chunk_of(ys[j - 1]))
                    chunks[i][j] = chunks[i][j - 1];
                else
                    chunks[i][j] = chunk_at(xs[i], ys[j]);
                cells[i * 3 + j] = chunks[i][j] != nullptr ? &chunks[i][j]->chunk[local_of(ys[j])][local_of(xs[i])]
                                                           : &at(xs[i], ys[j]);
            }
        }
    }

    // Whether `chunk` was marked as updated already in this call, remembering it as
    // marked: a flood fill marks the same chunks for many squares.
    [[gnu::always_inline]] bool marked_before(const Coordinates& chunk) {
        Marked& entry = marked[slot_of(chunk.x(), chunk.y())];
        if (entry.valid && entry.chunk == chunk) return true;
        entry = Marked{chunk, true};
        return false;
    }
    // Squares a fill still opens before it reads the clock again.
    int autosave_skip = 0;

private:
    struct Slot {
        int cx = 0;
        int cy = 0;
        Chunk* chunk = nullptr;
    };
    struct Marked {
        Coordinates chunk{0, 0};
        bool valid = false;
    };

    // Slots by the low three bits of both chunk coordinates: the (at most) four chunks
    // under any 3x3 block never collide, and a fill meandering over a region of up to
    // 8 x 8 chunks finds them all here.
    static constexpr int SLOT_BITS = 3;
    static int slot_of(int cx, int cy) {
        constexpr int mask = (1 << SLOT_BITS) - 1;
        return (cx & mask) | ((cy & mask) << SLOT_BITS);
    }

    [[gnu::noinline]] Chunk* lookup(Slot& slot, int x, int y) {
        const Coordinates key(chunk_of(x), chunk_of(y));
        auto it = board.chunks.find(key);
        if (it == board.chunks.end()) {
            board.get(x, y);
            it = board.chunks.find(key);
            if (it == board.chunks.end()) return nullptr;
            generated.insert(key);
        }
        slot = Slot{key.x(), key.y(), &it->second};
        return slot.chunk;
    }

    Board& board;
    // Where the chunks generated on the way are listed.
    ChunkSet& generated;
    Slot slots[1 << (2 * SLOT_BITS)];
    Marked marked[1 << (2 * SLOT_BITS)];
};

[[gnu::always_inline]] inline void Game::mark_updated(Squares& squares, const Coordinates& chunk) {
    if (!squares.marked_before(chunk)) updated_chunks.insert(chunk);
}

// Opening proper, for a square that is not open yet.
[[gnu::always_inline]] inline Game::open_results Game::open_closed_square(Squares& squares, Square& square, int x,
                                                                         int y) {
    square.state = SquareState::OPENED;
    square.number = static_cast<uint8_t>(squares.count_around(x, y, is_mine));
    ++(square.is_mine ? opened.mines : opened.squares);
    return open_results{Coordinates(chunk_of(x), chunk_of(y)), square.is_mine};
}

}  // namespace yv
