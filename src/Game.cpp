#include "yv/Game.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <unordered_map>
#include <vector>

#include "yv/Config.h"
#include "yv/Logging.h"
#include "yv/SaveLoad.h"
#include "yv/Utils.h"

namespace yv {

namespace {

// An autosave is due more than "autosave_interval" whole seconds (300 unless set) after
// the previous one. The clock counts in whole seconds here, so "more than 300" is "at
// least 301": hence the interval plus one, and 301 for the default.
std::chrono::seconds autosave_interval() {
    const json& values = config.values();
    if (!values.is_object()) return std::chrono::seconds(301);
    const auto it = values.find("autosave_interval");
    if (it == values.end()) return std::chrono::seconds(301);
    // Capped, so that a huge setting cannot overflow the clock arithmetic.
    const uint64_t seconds = std::min<uint64_t>(it->get<uint64_t>(), uint64_t{1} << 32);
    return std::chrono::seconds(static_cast<int64_t>(seconds) + 1);
}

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

}  // namespace

// Square access for the length of one handler call. Hashing a chunk per square access
// would dominate a flood fill, so the last chunks used are kept by pointer: chunks keep
// their addresses in the board's map, and nothing removes one during a call.
class Game::Squares {
public:
    explicit Squares(Board& board) : board(board) {}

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
        }
        slot = Slot{key.x(), key.y(), &it->second};
        return slot.chunk;
    }

    Board& board;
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

// The autosave clock starts with the game, a new one as much as a loaded one: a clock at
// its zero point would autosave at the very first action.
Game::Game() {
    initialize();
}

Game::Game(Board&& board) : board(std::move(board)) {
    initialize();
}

Game::Game(const Game& other) : board(other.board), scores(other.scores) {
    initialize();
}

Game::Game(Game&& other) : board(std::move(other.board)), scores(std::move(other.scores)) {
    // The board has left `other`; saving what remains would overwrite the save file
    // with an empty board.
    other.save = false;
    initialize();
}

Game& Game::operator=(const Game& other) {
    board = other.board;
    scores = other.scores;
    initialize();
    return *this;
}

Game& Game::operator=(Game&& other) {
    if (this != &other) {
        board = std::move(other.board);
        scores = std::move(other.scores);
        other.save = false;
    }
    initialize();
    return *this;
}

Game::~Game() {
    try {
        save_game();
    } catch (const std::exception& e) {
        std::cerr << "Received exception while saving game: " << e.what() << '\n';
    }
}

void Game::initialize() {
    last_autosave = clock();
}

void Game::set_clock(Clock new_clock) {
    clock = std::move(new_clock);
    initialize();
}

void Game::save_on_destruct() {
    save = true;
}

void Game::open_square_handler(int x, int y, bool check_flags) {
    Squares squares(board);
    const SquareState orig_state = squares.at(x, y).state;

    if (orig_state == SquareState::OPENED && check_flags && completely_flagged(squares, x, y))
        utils::for_around_inline(x, y, [&](int nx, int ny) { open_from(squares, nx, ny); });

    if (squares.at(x, y).state == SquareState::FLAGGED) return;
    const auto result = open_square(squares, x, y);
    if (!result) return;
    mark_updated(squares, result->affected_chunk);

    if (result->mine_opened) {
        board.regenerate_chunk(result->affected_chunk);
        renumber_chunk(squares, result->affected_chunk, false);
        return;
    }
    // A square that was open before this call never spreads, even when a mine hit in
    // its chord regenerated it and it was opened afresh just now.
    if (squares.at(x, y).number == 0 && orig_state != SquareState::OPENED)
        utils::for_around_inline(x, y, [&](int nx, int ny) { open_from(squares, nx, ny); });
    maybe_autosave();
}

// A flood fill works chunk by chunk. The squares numbered 0 whose neighbours it has yet
// to open wait in the list of their own chunk, and one chunk's list is emptied before
// the next chunk is taken: inside a chunk a square is its index ly * 16 + lx in the
// chunk's array, and most neighbours are a fixed offset away, with no lookup at all.
struct Game::FillChunk {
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

struct Game::FillWork {
    // Lists are kept by address while a fill runs, so each has an allocation of its own;
    // the first `used` belong to the fill under way, the rest wait for the next one.
    std::vector<std::unique_ptr<FillChunk>> pool;
    size_t used = 0;
    std::unordered_map<const Chunk*, FillChunk*> of_chunk;
    // The lists that are not empty, the one that became so last on top: the fill stays
    // among the chunks it is in.
    std::vector<FillChunk*> ready;

    void start() {
        used = 0;
        of_chunk.clear();
        ready.clear();
    }

    FillChunk& list_of(Chunk& chunk, int cx, int cy) {
        auto [it, added] = of_chunk.try_emplace(&chunk, nullptr);
        if (added) {
            if (used == pool.size()) pool.push_back(std::make_unique<FillChunk>());
            FillChunk& list = *pool[used++];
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

    // For the chunk being emptied the fill adds to its list directly: it is not in
    // `ready`, and it is emptied before the fill goes on.
    void add(FillChunk& list, int index) {
        if (list.pending == 0) ready.push_back(&list);
        list.squares[list.pending++] = static_cast<uint8_t>(index);
    }
};

// The chunk a fill is emptying and the eight around it, each looked up the first time
// the fill reaches into it. Squares are addressed from the centre chunk's square (0, 0);
// the 3x3 block of a square next to the centre chunk lies within the ring.
class Game::FillRing {
public:
    // Parts of the ring, as in FillChunk::near.
    static constexpr int CENTRE = 4;

    FillRing(Game& game, Squares& squares, FillChunk& centre)
        : game(game), squares(squares), centre(centre), chunks(centre.near) {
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
        game.autosave_in_fill(squares);
        return false;
    }

    // The list of a chunk around the centre one.
    FillChunk& list(int part) {
        if (lists[part] == nullptr) lists[part] = &game.fill_work->list_of(*chunks[part], chunk_x(part), chunk_y(part));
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
        game.mark_updated(squares, Coordinates(chunk_x(part), chunk_y(part)));
    }

    // The chunks of this ring that lie around the chunk of `list` too.
    void share(FillChunk& list, int part) const {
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

    Game& game;
    Squares& squares;
    FillChunk& centre;
    Chunk** const chunks;
    FillChunk* lists[9] = {};
    // The centre chunk is marked already: it has a list only once the fill opened a
    // square in it.
    bool marked[9] = {};
};

// Opens (x, y) as an open without chording would, flood fill included. Every square a
// fill reaches after the first lies next to a square numbered 0, so none holds a mine:
// the order in which a region opens changes nothing but the speed. Each region is
// complete before the caller opens the next cell of a chord.
void Game::open_from(Squares& squares, int x, int y) {
    Square& root = squares.at(x, y);
    // Flagged squares stay shut; open ones have nothing left to do.
    if (root.state != SquareState::CLOSED) return;
    if (!visit(squares, root, x, y)) return;
    // Only a board that never generates can lack the chunk; there is nothing to fill.
    if (Chunk* chunk = squares.chunk_at(x, y)) fill_region(squares, *chunk, x, y);
    maybe_autosave();
}

void Game::fill_region(Squares& squares, Chunk& chunk, int x, int y) {
    if (!fill_work) fill_work = std::make_unique<FillWork>();
    FillWork& work = *fill_work;
    work.start();
    work.add(work.list_of(chunk, chunk_of(x), chunk_of(y)), local_of(y) * CHUNK_SIZE + local_of(x));
    while (!work.ready.empty()) {
        FillChunk& next = *work.ready.back();
        work.ready.pop_back();
        fill_chunk(squares, next);
    }
}

// Empties one chunk's list. A square whose 3x3 block lies in the chunk finds its nine
// cells at fixed offsets in the chunk's array; only a square on the chunk's border
// reaches into the ring.
void Game::fill_chunk(Squares& squares, FillChunk& here) {
    FillRing ring(*this, squares, here);
    Square* const first = &here.chunk->chunk[0][0];
    // Counted in locals: a write to a square may alias any memory, so members would be
    // read and written around every square.
    int pending = here.pending;
    int64_t opened_here = 0;
    const auto open = [&](Square& square, int part, int rx, int ry) {
        ++opened_here;
        if (!ring.open(square, part, rx, ry)) return;
        const int index = local_of(ry) * CHUNK_SIZE + local_of(rx);
        if (part == FillRing::CENTRE)
            here.squares[pending++] = static_cast<uint8_t>(index);
        else
            fill_work->add(ring.list(part), index);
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
                if (square.state == SquareState::CLOSED) open(square, FillRing::CENTRE, lx + o.dx, ly + o.dy);
            }
        } else {
#pragma GCC unroll 9
            for (const Offset& o : AROUND) {
                const int rx = lx + o.dx;
                const int ry = ly + o.dy;
                const int part = FillRing::part_of(rx, ry);
                Square& square = ring.at(part, rx, ry);
                if (square.state == SquareState::CLOSED) open(square, part, rx, ry);
            }
        }
        autosave_in_fill(squares);
    }
    here.pending = 0;
    opened.squares += opened_here;
    ring.share();
}

// Opens the closed square where a fill starts: true when it spreads.
bool Game::visit(Squares& squares, Square& square, int x, int y) {
    const open_results result = open_closed_square(squares, square, x, y);
    mark_updated(squares, result.affected_chunk);

    if (result.mine_opened) {
        board.regenerate_chunk(result.affected_chunk);
        renumber_chunk(squares, result.affected_chunk, false);
        return false;
    }
    if (square.number == 0) return true;
    maybe_autosave();
    return false;
}

// Reading the clock costs as much as opening a square, so inside a fill it is read for
// the first square and then for every 64th; the square that ends the fill always reads
// it. A clock that stands still therefore sees every autosave where a check after each
// square would, and a moving one sees it at most 63 squares later.
void Game::autosave_in_fill(Squares& squares) {
    if (squares.autosave_skip > 0) {
        --squares.autosave_skip;
        return;
    }
    squares.autosave_skip = 63;
    maybe_autosave();
}

std::optional<Game::open_results> Game::open_square(Squares& squares, int x, int y) {
    Square& square = squares.at(x, y);
    if (square.state == SquareState::OPENED) return std::nullopt;
    return open_closed_square(squares, square, x, y);
}

namespace {

// What a mine hit renumbers reads: the 3x3 chunks around the hit one and a margin of
// two squares, as the marks of the squares bordering those chunks count the flags
// around them.
constexpr int MARGIN = 2;
constexpr int WINDOW = 3 * CHUNK_SIZE + 2 * MARGIN;
using Plane = uint8_t[WINDOW][WINDOW];

[[gnu::always_inline]] inline int sum_around(const Plane& plane, int wy, int wx) {
    return plane[wy - 1][wx - 1] + plane[wy - 1][wx] + plane[wy - 1][wx + 1] + plane[wy][wx - 1] + plane[wy][wx] +
           plane[wy][wx + 1] + plane[wy + 1][wx - 1] + plane[wy + 1][wx] + plane[wy + 1][wx + 1];
}

}  // namespace

void Game::renumber_chunk(Squares& squares, const Coordinates& c, const bool renumber_original) {
    // The window's squares, and their mines and flags as 0 or 1 for quick sums. Reading
    // them generates the chunks around the block that do not exist yet.
    Square* cells[WINDOW][WINDOW];
    Plane mines;
    Plane flags;
    const int x0 = step(global_of(chunk_step(c.x(), -1), 0), -MARGIN);
    const int y0 = step(global_of(chunk_step(c.y(), -1), 0), -MARGIN);
    for (int wy = 0; wy < WINDOW; ++wy) {
        const int y = step(y0, wy);
        for (int wx = 0; wx < WINDOW;) {
            const int x = step(x0, wx);
            // One lookup for the run of the row that lies in one chunk.
            const int run = std::min(CHUNK_SIZE - local_of(x), WINDOW - wx);
            Chunk* chunk = squares.chunk_at(x, y);
            for (int i = 0; i < run; ++i, ++wx) {
                Square& square = chunk ? chunk->chunk[local_of(y)][local_of(x) + i] : squares.at(step(x, i), y);
                cells[wy][wx] = &square;
                mines[wy][wx] = square.is_mine;
                flags[wy][wx] = square.state == SquareState::FLAGGED;
            }
        }
    }
    for (const Offset& o : AROUND) {
        if (o.dx == 0 && o.dy == 0 && !renumber_original) continue;
        const int bx = MARGIN + (o.dx + 1) * CHUNK_SIZE;
        const int by = MARGIN + (o.dy + 1) * CHUNK_SIZE;
        for (int wy = by; wy < by + CHUNK_SIZE; ++wy)
            for (int wx = bx; wx < bx + CHUNK_SIZE; ++wx) {
                Square& square = *cells[wy][wx];
                if (square.state == SquareState::OPENED) square.number = static_cast<uint8_t>(sum_around(mines, wy, wx));
            }
        mark_updated(squares, Coordinates(chunk_step(c.x(), o.dx), chunk_step(c.y(), o.dy)));
    }
    // A mark depends on the square's number and the flags around it, so only the marks
    // of the block and of the squares bordering it can change; each is computed once,
    // now that every number is final. (The regenerated chunk is all closed, so its marks
    // come out clear, as they already are.)
    for (int wy = 1; wy < WINDOW - 1; ++wy)
        for (int wx = 1; wx < WINDOW - 1; ++wx) {
            Square& square = *cells[wy][wx];
            const bool overflag = square.state == SquareState::OPENED && sum_around(flags, wy, wx) > square.number;
            if (square.overflag == overflag) continue;
            square.overflag = overflag;
            // After a mine hit the mark can change in a chunk beyond the renumbered ones
            // (an open does not set it); the clients see it only if that chunk is sent too.
            mark_updated(squares, Coordinates(chunk_of(step(x0, wx)), chunk_of(step(y0, wy))));
        }
}

void Game::compute_overflagging(Squares& squares, const Coordinates& c) {
    utils::for_around_inline(c.x(), c.y(), [&](int qx, int qy) {
        Square& square = squares.at(qx, qy);
        const int nflags = squares.count_around(qx, qy, is_flagged);
        const bool overflag = square.state == SquareState::OPENED && nflags > static_cast<int>(square.number);
        if (square.overflag == overflag) return;
        square.overflag = overflag;
        mark_updated(squares, Coordinates(chunk_of(qx), chunk_of(qy)));
    });
}

bool Game::completely_flagged(Squares& squares, int x, int y) {
    const int nflags = squares.count_around(x, y, is_flagged);
    const int number = squares.at(x, y).number;
    BOOST_LOG_TRIVIAL(info) << "Number of flags: " << nflags << ", square number: " << number;
    return number == nflags;
}

void Game::flag_square_handler(int x, int y) {
    Squares squares(board);
    Square& square = squares.at(x, y);
    if (square.state == SquareState::OPENED) return;
    square.state = square.state == SquareState::FLAGGED ? SquareState::CLOSED : SquareState::FLAGGED;

    const Coordinates chunk(chunk_of(x), chunk_of(y));
    if (config["show_overflagged"].get<bool>()) {
        compute_overflagging(squares, Coordinates(x, y));
        // Marks in the neighbouring chunks may have changed too.
        if (utils::on_chunk_boundary(utils::to_local_coordinates(Coordinates(x, y))))
            utils::for_around_chunk(chunk.x(), chunk.y(),
                                    [&](int kx, int ky) { mark_updated(squares, Coordinates(kx, ky)); });
    }
    mark_updated(squares, chunk);
    maybe_autosave();
}

void Game::maybe_autosave() {
    if (clock() - last_autosave < autosave_interval()) return;
    if (autosave_path.empty()) autosave_path = config["save_path"].get<std::string>() + ".autosave";
    if (save && autosave_runner)
        autosave_runner(autosave_path);
    else
        save_game(autosave_path);
    last_autosave = clock();
}

void Game::save_game(const std::string& save_path) const {
    if (!save) return;
    try {
        if (Saver::saveGame(*this, save_path) && on_saved) on_saved(save_path);
        if (!scores.empty()) Saver::saveScores(scores, score_file_of(save_path));
    } catch (const std::exception& e) {
        std::cerr << "Received exception while saving game: " << e.what() << '\n';
    }
}

void Game::save_game() const {
    // Only the live game saves; other games need no configured path.
    if (!save) return;
    save_game(config["save_path"].get<std::string>());
}

}  // namespace yv
