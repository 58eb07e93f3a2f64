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

using utils::AROUND;
using utils::chunk_of;
using utils::local_of;
using utils::global_of;
using utils::Offset;
using utils::step;

constexpr auto is_flagged = [](const Square& s) { return s.state == SquareState::FLAGGED; };
constexpr auto is_mine = [](const Square& s) { return s.is_mine; };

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
        // Slots by parity: the (at most) four chunks under any 3x3 block never collide.
        Slot& slot = slots[(cx & 1) | ((cy & 1) << 1)];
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
        int n = 0;
        utils::for_around_inline(x, y, [&](int nx, int ny) { n += pred(at(nx, ny)); });
        return n;
    }

    // The chunk marked last in this call: a flood fill marks the same chunk for many
    // squares in a row.
    std::optional<Coordinates> last_marked;
    // Squares a fill still opens before it reads the clock again.
    int autosave_skip = 0;

private:
    struct Slot {
        int cx = 0;
        int cy = 0;
        Chunk* chunk = nullptr;
    };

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
    Slot slots[4];
};

[[gnu::always_inline]] inline void Game::mark_updated(Squares& squares, const Coordinates& chunk) {
    if (squares.last_marked == chunk) return;
    updated_chunks.insert(chunk);
    squares.last_marked = chunk;
}

// Opening proper, for a square that is not open yet.
[[gnu::always_inline]] inline Game::open_results Game::open_closed_square(Squares& squares, Square& square, int x,
                                                                         int y) {
    square.state = SquareState::OPENED;
    square.number = static_cast<uint8_t>(squares.count_around(x, y, is_mine));
    return open_results{Coordinates(chunk_of(x), chunk_of(y)), square.is_mine};
}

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

// Opens (x, y) as an open without chording would, flood fill included. The fill keeps
// its own stack, so a region of any size fits, and visits the squares in the order of a
// depth-first recursion over the 3x3 walk: each square's neighbours are taken one at a
// time, and each opened neighbour's region is finished before the next neighbour.
void Game::open_from(Squares& squares, int x, int y) {
    fill_stack.clear();
    Square& root = squares.at(x, y);
    // Flagged squares stay shut; open ones have nothing left to do.
    if (root.state != SquareState::CLOSED) return;
    if (!visit(squares, root, x, y, true)) return;
    for (;;) {
        FillFrame& top = fill_stack.back();
        const int fx = top.x;
        const int fy = top.y;
        int next = top.next;
        // Inside a chunk the nine cells lie in the same rows of 16 squares.
        const int lx = local_of(fx);
        const int ly = local_of(fy);
        Square* const inner = lx >= 1 && lx <= 14 && ly >= 1 && ly <= 14 ? &squares.at(fx, fy) : nullptr;
        bool pushed = false;
        while (next < 9) {
            const Offset offset = AROUND[next++];
            const int nx = step(fx, offset.dx);
            const int ny = step(fy, offset.dy);
            Square& square = inner != nullptr ? inner[offset.dy * CHUNK_SIZE + offset.dx] : squares.at(nx, ny);
            if (square.state != SquareState::CLOSED) continue;
            // The frame resumes after this cell once the cell's own region is done. A
            // push moves the stack, so `top` is not touched after one.
            top.next = next;
            if (visit(squares, square, nx, ny, false)) {
                pushed = true;
                break;
            }
        }
        if (pushed) continue;
        fill_stack.pop_back();
        if (fill_stack.empty()) {
            maybe_autosave();
            return;
        }
        autosave_in_fill(squares);
    }
}

// Opens a closed square: true when it spreads and its frame was pushed.
bool Game::visit(Squares& squares, Square& square, int x, int y, bool root) {
    const open_results result = open_closed_square(squares, square, x, y);
    mark_updated(squares, result.affected_chunk);

    if (result.mine_opened) {
        board.regenerate_chunk(result.affected_chunk);
        renumber_chunk(squares, result.affected_chunk, false);
        return false;
    }
    if (square.number == 0) {
        fill_stack.push_back(FillFrame{x, y, 0});
        return true;
    }
    if (root)
        maybe_autosave();
    else
        autosave_in_fill(squares);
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

void Game::number_square(Squares& squares, const Coordinates& c) {
    Square& square = squares.at(c);
    if (square.state != SquareState::OPENED) return;
    square.number = static_cast<uint8_t>(squares.count_around(c.x(), c.y(), is_mine));
}

void Game::renumber_chunk(Squares& squares, const Coordinates& c, const bool renumber_original) {
    utils::for_around_chunk(c.x(), c.y(), [&](int kx, int ky) {
        const Coordinates k(kx, ky);
        if (k == c && !renumber_original) return;
        for (int lx = 0; lx < CHUNK_SIZE; ++lx) {
            for (int ly = 0; ly < CHUNK_SIZE; ++ly) {
                const Coordinates g(global_of(k.x(), lx), global_of(k.y(), ly));
                number_square(squares, g);
                compute_overflagging(squares, g);
            }
        }
        mark_updated(squares, k);
    });
}

void Game::compute_overflagging(Squares& squares, const Coordinates& c) {
    utils::for_around_inline(c.x(), c.y(), [&](int qx, int qy) {
        Square& square = squares.at(qx, qy);
        const int nflags = squares.count_around(qx, qy, is_flagged);
        const bool overflag = square.state == SquareState::OPENED && nflags > static_cast<int>(square.number);
        if (square.overflag == overflag) return;
        square.overflag = overflag;
        // After a mine hit the mark can change in a chunk beyond the renumbered ones (an
        // open does not set it); the clients see it only if that chunk is sent too.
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
