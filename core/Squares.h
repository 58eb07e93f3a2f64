#pragma once

#include "Board.h"
#include "ChunkSource.h"
#include "Utils.h"

namespace yv {

// Square access for the length of one handler call, shared by the game's rules and its
// flood fill. Hashing a chunk per square access would dominate a flood fill, so the last
// chunks used are kept by pointer: chunks keep their addresses in the board's map, and
// nothing removes one during a call.
class Squares {
public:
    // Chunks the call changes are added to `updated`, chunks it generates on the way to
    // `generated`.
    Squares(Board& board, ChunkSet& updated, ChunkSet& generated)
        : board(board), updated(updated), generated(generated) {}

    [[gnu::always_inline]] Square& at(int x, int y) {
        Chunk* chunk = chunk_at(x, y);
        return chunk ? chunk->chunk[utils::local_of(y)][utils::local_of(x)] : board.get(x, y);
    }
    Square& at(const Coordinates& c) { return at(c.x(), c.y()); }

    // The chunk holding global (x, y), generated as Board::get would do it; null only
    // for a board that never generates.
    [[gnu::always_inline]] Chunk* chunk_at(int x, int y) {
        const int cx = utils::chunk_of(x);
        const int cy = utils::chunk_of(y);
        Slot& slot = slots[slot_of(cx, cy)];
        if (slot.chunk != nullptr && slot.cx == cx && slot.cy == cy) return slot.chunk;
        return lookup(slot, x, y);
    }

    // Counts the squares of the 3x3 block around (x, y) for which pred holds.
    template <typename Pred>
    [[gnu::always_inline]] int count_around(int x, int y, Pred pred) {
        const int lx = utils::local_of(x);
        const int ly = utils::local_of(y);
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
        using utils::chunk_of;
        using utils::local_of;
        const int xs[3] = {utils::step(x, -1), x, utils::step(x, 1)};
        const int ys[3] = {utils::step(y, -1), y, utils::step(y, 1)};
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

    // Adds `chunk` to the updated chunks. A flood fill marks the same chunks for many
    // squares, so the chunks marked lately are remembered and not inserted again.
    [[gnu::always_inline]] void mark_updated(const Coordinates& chunk) {
        Marked& entry = marked[slot_of(chunk.x(), chunk.y())];
        if (entry.valid && entry.chunk == chunk) return;
        entry = Marked{chunk, true};
        updated.insert(chunk);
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
        const Coordinates key(utils::chunk_of(x), utils::chunk_of(y));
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
    ChunkSet& updated;
    ChunkSet& generated;
    Slot slots[1 << (2 * SLOT_BITS)];
    Marked marked[1 << (2 * SLOT_BITS)];
};

}  // namespace yv
