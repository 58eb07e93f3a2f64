// The game's flood fill: opening a region of squares numbered 0 and its border.
#include "FloodFill.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "Game.h"
#include "Squares.h"
#include "Utils.h"

namespace yv {

using utils::AROUND;
using utils::global_of;
using utils::local_of;
using utils::Offset;

namespace {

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

// Reading the clock costs as much as opening a square, so inside a fill it is read for
// the first square and then for every 64th; the square that ends the fill always reads
// it. A clock that stands still therefore sees every autosave where a check after each
// square would, and a moving one sees it at most 63 squares later.
void autosave_in_fill(Game& game, Squares& squares) {
    if (squares.autosave_skip > 0) {
        --squares.autosave_skip;
        return;
    }
    squares.autosave_skip = 63;
    game.maybe_autosave();
}

}  // namespace

// A flood fill works chunk by chunk. The squares numbered 0 whose neighbours it has yet
// to open wait in the list of their own chunk, and one chunk's list is emptied before
// the next chunk is taken: inside a chunk a square is its index ly * 16 + lx in the
// chunk's array, and most neighbours are a fixed offset away, with no lookup at all.
struct FloodFill::List {
    Chunk* chunk = nullptr;
    int cx = 0;
    int cy = 0;
    // This chunk and the eight around it as far as the fill has found them yet, by
    // (dy + 1) * 3 + (dx + 1) for the chunk offsets dx, dy.
    Chunk* near[9] = {};
    // A square joins a list at most once in a fill (when the fill opens it), so the
    // list never holds more than the chunk's 256 squares.
    int pending = 0;
    uint8_t squares[CHUNK_BYTES_SIZE];
};

FloodFill::FloodFill() = default;
FloodFill::~FloodFill() = default;

inline FloodFill::List& FloodFill::list_of(Chunk& chunk, int cx, int cy) {
    auto [it, added] = of_chunk.try_emplace(&chunk, nullptr);
    if (added) {
        if (used == pool.size()) pool.push_back(std::make_unique<List>());
        List& list = *pool[used++];
        list.chunk = &chunk;
        list.cx = cx;
        list.cy = cy;
        std::fill(std::begin(list.near), std::end(list.near), nullptr);
        list.near[4] = &chunk;
        list.pending = 0;
        it->second = &list;
    }
    return *it->second;
}

// For the chunk being emptied the fill adds to its list directly: it is not in `ready`,
// and it is emptied before the fill goes on.
inline void FloodFill::add(List& list, int index) {
    if (list.pending == 0) ready.push_back(&list);
    list.squares[list.pending++] = static_cast<uint8_t>(index);
}

// The chunk a fill is emptying and the eight around it, each looked up the first time
// the fill reaches into it. Squares are addressed from the centre chunk's square (0, 0);
// the 3x3 block of a square next to the centre chunk lies within the ring.
class FloodFill::Ring {
public:
    // Parts of the ring, as in List::near.
    static constexpr int CENTRE = 4;

    Ring(FloodFill& flood, Game& game, Squares& squares, List& centre)
        : flood(flood), game(game), squares(squares), centre(centre), chunks(centre.near) {
        lists[CENTRE] = &centre;
    }

    // For rx and ry from -16 to 31.
    [[gnu::always_inline]] static int part_of(int rx, int ry) { return ((ry >> 4) + 1) * 3 + (rx >> 4) + 1; }

    [[gnu::always_inline]] Square& at(int part, int rx, int ry) {
        Chunk* chunk = chunks[part] != nullptr ? chunks[part] : find(part);
        return chunk->chunk[local_of(ry)][local_of(rx)];
    }

    int mines_around(int rx, int ry) {
        int n = 0;
#pragma GCC unroll 9
        for (const Offset& o : AROUND) n += at(part_of(rx + o.dx, ry + o.dy), rx + o.dx, ry + o.dy).is_mine;
        return n;
    }

    // Opens a closed square the fill reached at (rx, ry) in `part`; it holds no mine. True
    // when it is numbered 0, so the fill spreads from it in turn.
    [[gnu::always_inline]] bool open(Square& square, int part, int rx, int ry) {
        square.state = SquareState::OPENED;
        const int mines = part == CENTRE && block_inside(rx) && block_inside(ry) ? mines_around_inside(square)
                                                                                 : mines_around(rx, ry);
        square.number = static_cast<uint8_t>(mines);
        if (part != CENTRE) opened_in(part);
        if (mines == 0) return true;
        autosave_in_fill(game, squares);
        return false;
    }

    // The list of a chunk around the centre one.
    List& list(int part) {
        if (lists[part] == nullptr) lists[part] = &flood.list_of(*chunks[part], chunk_x(part), chunk_y(part));
        return *lists[part];
    }

    // Hands the chunks this ring found on to the rings of the chunks around it that the
    // fill has still to empty, which then need not look them up again: looking a chunk
    // up in the board is a good part of a fill's work.
    void share() const {
        for (int part = 0; part < 9; ++part)
            if (part != CENTRE && lists[part] != nullptr) share(*lists[part], part);
    }

private:
    // A square in `part` was opened: its chunk is marked as updated, once.
    [[gnu::always_inline]] void opened_in(int part) {
        if (marked[part]) return;
        marked[part] = true;
        squares.mark_updated(Coordinates(chunk_x(part), chunk_y(part)));
        game.progressed.insert(Coordinates(chunk_x(part), chunk_y(part)));
    }

    // The chunks of this ring that lie around the chunk of `list` too.
    void share(List& list, int part) const {
        const int dx = part % 3 - 1;
        const int dy = part / 3 - 1;
        for (int y = std::max(-1, dy - 1); y <= std::min(1, dy + 1); ++y) {
            for (int x = std::max(-1, dx - 1); x <= std::min(1, dx + 1); ++x) {
                Chunk*& known = list.near[(y - dy + 1) * 3 + (x - dx + 1)];
                if (known == nullptr) known = chunks[(y + 1) * 3 + (x + 1)];
            }
        }
    }

    int chunk_x(int part) const { return utils::chunk_step(centre.cx, part % 3 - 1); }
    int chunk_y(int part) const { return utils::chunk_step(centre.cy, part / 3 - 1); }

    [[gnu::noinline]] Chunk* find(int part) {
        Chunk* chunk = squares.chunk_at(global_of(chunk_x(part), 0), global_of(chunk_y(part), 0));
        chunks[part] = chunk != nullptr ? chunk : &closed_off();
        return chunks[part];
    }

    // What stands for a chunk that a board which never generates does not have: open
    // squares without mines, which a fill reads but never writes or enters.
    static Chunk& closed_off() {
        static Chunk chunk = [] {
            Chunk open;
            open.transform([](Square& s) { s.state = SquareState::OPENED; });
            return open;
        }();
        return chunk;
    }

    FloodFill& flood;
    Game& game;
    Squares& squares;
    List& centre;
    Chunk** const chunks;
    List* lists[9] = {};
    // The centre chunk is marked already: it has a list only once the fill opened a
    // square in it.
    bool marked[9] = {};
};

void FloodFill::open_region(Game& game, Squares& squares, Chunk& chunk, int x, int y) {
    used = 0;
    of_chunk.clear();
    ready.clear();
    add(list_of(chunk, utils::chunk_of(x), utils::chunk_of(y)), local_of(y) * CHUNK_SIZE + local_of(x));
    while (!ready.empty()) {
        List& next = *ready.back();
        ready.pop_back();
        empty_list(game, squares, next);
    }
}

// Empties one chunk's list. A square whose 3x3 block lies in the chunk finds its nine
// cells at fixed offsets in the chunk's array; only a square on the chunk's border
// reaches into the ring.
void FloodFill::empty_list(Game& game, Squares& squares, List& here) {
    Ring ring(*this, game, squares, here);
    Square* const first = &here.chunk->chunk[0][0];
    // Counted in locals: a write to a square may alias any memory, so members would be
    // read and written around every square.
    int pending = here.pending;
    int64_t opened_here = 0;
    const auto open = [&](Square& square, int part, int rx, int ry) {
        ++opened_here;
        if (!ring.open(square, part, rx, ry)) return;
        const int index = local_of(ry) * CHUNK_SIZE + local_of(rx);
        if (part == Ring::CENTRE)
            here.squares[pending++] = static_cast<uint8_t>(index);
        else
            add(ring.list(part), index);
    };
    while (pending > 0) {
        const int index = here.squares[--pending];
        const int lx = index % CHUNK_SIZE;
        const int ly = index / CHUNK_SIZE;
        if (block_inside(lx) && block_inside(ly)) {
            // Unrolled, the nine offsets are constants.
#pragma GCC unroll 9
            for (const Offset& o : AROUND) {
                Square& square = first[index + o.dy * CHUNK_SIZE + o.dx];
                if (square.state == SquareState::CLOSED) open(square, Ring::CENTRE, lx + o.dx, ly + o.dy);
            }
        } else {
#pragma GCC unroll 9
            for (const Offset& o : AROUND) {
                const int rx = lx + o.dx;
                const int ry = ly + o.dy;
                const int part = Ring::part_of(rx, ry);
                Square& square = ring.at(part, rx, ry);
                if (square.state == SquareState::CLOSED) open(square, part, rx, ry);
            }
        }
        autosave_in_fill(game, squares);
    }
    here.pending = 0;
    game.opened.squares += opened_here;
    ring.share();
}

}  // namespace yv
