#include "yv/Game.h"

#include <cstdint>
#include <exception>
#include <iostream>

#include "yv/Config.h"
#include "yv/Logging.h"
#include "yv/SaveLoad.h"
#include "yv/Utils.h"

namespace yv {

namespace {

constexpr auto AUTOSAVE_INTERVAL = std::chrono::seconds(301);

// Neighbours of the squares at the ends of the int range wrap around instead of
// overflowing: clients may send any coordinates.
int step(int v, int offset) {
    return static_cast<int>(static_cast<uint32_t>(v) + static_cast<uint32_t>(offset));
}

// Chunk coordinates span 28 bits (those of int squares); their neighbours wrap likewise.
int chunk_step(int c, int offset) {
    uint32_t moved = (static_cast<uint32_t>(c) + static_cast<uint32_t>(offset)) << 4;
    return static_cast<int>(moved) >> 4;
}

int global_of(int chunk, int local) {
    return static_cast<int>((static_cast<uint32_t>(chunk) << 4) | static_cast<uint32_t>(local));
}

// The 3x3 block in for_around order: x outer, y inner, centre fifth.
template <typename F>
void around(int x, int y, F&& f) {
    for (int xoff = -1; xoff <= 1; ++xoff)
        for (int yoff = -1; yoff <= 1; ++yoff) f(step(x, xoff), step(y, yoff));
}

bool is_flagged(const Square& s) { return s.state == SquareState::FLAGGED; }
bool is_mine(const Square& s) { return s.is_mine; }

}  // namespace

// Square access for the length of one handler call. Hashing a chunk per square access
// would dominate a flood fill, so the last chunks used are kept by pointer: chunks keep
// their addresses in the board's map, and nothing removes one during a call.
class Game::Squares {
public:
    explicit Squares(Board& board) : board(board) {}

    Square& at(int x, int y) {
        Chunk* chunk = chunk_of(x, y);
        return chunk ? chunk->chunk[y & 15][x & 15] : board.get(x, y);
    }
    Square& at(const Coordinates& c) { return at(c.x(), c.y()); }

    // The chunk holding global (x, y), generated as Board::get would do it; null only
    // for a board that never generates.
    Chunk* chunk_of(int x, int y) {
        const int cx = x >> 4;
        const int cy = y >> 4;
        // Slots by parity: the (at most) four chunks under any 3x3 block never collide.
        Slot& slot = slots[(cx & 1) | ((cy & 1) << 1)];
        if (slot.chunk != nullptr && slot.cx == cx && slot.cy == cy) return slot.chunk;
        return lookup(slot, x, y);
    }

    // Counts the squares of the 3x3 block around (x, y) for which pred holds.
    template <typename Pred>
    int count_around(int x, int y, Pred pred) {
        const int lx = x & 15;
        const int ly = y & 15;
        if (lx >= 1 && lx <= 14 && ly >= 1 && ly <= 14) {
            if (Chunk* chunk = chunk_of(x, y)) {
                int n = 0;
                for (int cx = lx - 1; cx <= lx + 1; ++cx)
                    for (int cy = ly - 1; cy <= ly + 1; ++cy) n += pred(chunk->chunk[cy][cx]);
                return n;
            }
        }
        int n = 0;
        around(x, y, [&](int nx, int ny) { n += pred(at(nx, ny)); });
        return n;
    }

    // The chunk marked last in this call: a flood fill marks the same chunk for many
    // squares in a row.
    std::optional<Coordinates> last_marked;

private:
    struct Slot {
        int cx = 0;
        int cy = 0;
        Chunk* chunk = nullptr;
    };

    Chunk* lookup(Slot& slot, int x, int y) {
        const Coordinates key(x >> 4, y >> 4);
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
    Slot slots[4];
};

Game::Game() = default;

Game::Game(Board&& board) : board(std::move(board)) {
    initialize();
}

Game::Game(const Game& other) : board(other.board) {
    initialize();
}

Game::Game(Game&& other) : board(std::move(other.board)) {
    // The board has left `other`; saving what remains would overwrite the save file
    // with an empty board.
    other.save = false;
    initialize();
}

Game& Game::operator=(const Game& other) {
    board = other.board;
    initialize();
    return *this;
}

Game& Game::operator=(Game&& other) {
    if (this != &other) {
        board = std::move(other.board);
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
        around(x, y, [&](int nx, int ny) { open_from(squares, nx, ny); });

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
        around(x, y, [&](int nx, int ny) { open_from(squares, nx, ny); });
    maybe_autosave();
}

// Opens (x, y) as an open without chording would, flood fill included. The fill keeps
// its own stack, so a region of any size fits, and visits the squares in the order of a
// depth-first recursion over the 3x3 walk: each square's neighbours are taken one at a
// time, and each opened neighbour's region is finished before the next neighbour.
void Game::open_from(Squares& squares, int x, int y) {
    fill_stack.clear();
    visit(squares, x, y);
    while (!fill_stack.empty()) {
        FillFrame& top = fill_stack.back();
        if (top.next == 9) {
            fill_stack.pop_back();
            maybe_autosave();
            continue;
        }
        const int n = top.next++;
        visit(squares, step(top.x, n / 3 - 1), step(top.y, n % 3 - 1));
    }
}

// The work of one open before its neighbours: true when the square spreads and its
// frame was pushed.
bool Game::visit(Squares& squares, int x, int y) {
    if (squares.at(x, y).state == SquareState::FLAGGED) return false;
    const auto result = open_square(squares, x, y);
    if (!result) return false;
    mark_updated(squares, result->affected_chunk);

    if (result->mine_opened) {
        board.regenerate_chunk(result->affected_chunk);
        renumber_chunk(squares, result->affected_chunk, false);
        return false;
    }
    if (squares.at(x, y).number == 0) {
        fill_stack.push_back(FillFrame{x, y, 0});
        return true;
    }
    maybe_autosave();
    return false;
}

std::optional<Game::open_results> Game::open_square(Squares& squares, int x, int y) {
    Square& square = squares.at(x, y);
    if (square.state == SquareState::OPENED) return std::nullopt;
    square.state = SquareState::OPENED;
    const Coordinates chunk(x >> 4, y >> 4);
    number_square(squares, Coordinates(x, y));
    return open_results{chunk, square.is_mine};
}

void Game::number_square(Squares& squares, const Coordinates& c) {
    Square& square = squares.at(c);
    if (square.state != SquareState::OPENED) return;
    square.number = static_cast<uint8_t>(squares.count_around(c.x(), c.y(), is_mine));
}

void Game::renumber_chunk(Squares& squares, const Coordinates& c, const bool renumber_original) {
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            const Coordinates k(chunk_step(c.x(), dx), chunk_step(c.y(), dy));
            if (k == c && !renumber_original) continue;
            for (int lx = 0; lx < CHUNK_SIZE; ++lx) {
                for (int ly = 0; ly < CHUNK_SIZE; ++ly) {
                    const Coordinates g(global_of(k.x(), lx), global_of(k.y(), ly));
                    number_square(squares, g);
                    compute_overflagging(squares, g);
                }
            }
            mark_updated(squares, k);
        }
    }
}

void Game::compute_overflagging(Squares& squares, const Coordinates& c) {
    around(c.x(), c.y(), [&](int qx, int qy) {
        Square& square = squares.at(qx, qy);
        const int nflags = squares.count_around(qx, qy, is_flagged);
        square.overflag = square.state == SquareState::OPENED && nflags > static_cast<int>(square.number);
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

    const Coordinates chunk(x >> 4, y >> 4);
    if (config["show_overflagged"].get<bool>()) {
        compute_overflagging(squares, Coordinates(x, y));
        // Marks in the neighbouring chunks may have changed too.
        if (utils::on_chunk_boundary(Coordinates(x & 15, y & 15))) {
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    mark_updated(squares, Coordinates(chunk_step(chunk.x(), dx), chunk_step(chunk.y(), dy)));
        }
    }
    mark_updated(squares, chunk);
    maybe_autosave();
}

void Game::mark_updated(Squares& squares, const Coordinates& chunk) {
    if (squares.last_marked == chunk) return;
    updated_chunks.insert(chunk);
    squares.last_marked = chunk;
}

void Game::maybe_autosave() {
    if (clock() - last_autosave < AUTOSAVE_INTERVAL) return;
    static const std::string autosave_path = config["save_path"].get<std::string>() + ".autosave";
    save_game(autosave_path);
    last_autosave = clock();
}

void Game::save_game(const std::string& save_path) const {
    if (!save) return;
    try {
        Saver::saveGame(*this, save_path);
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
