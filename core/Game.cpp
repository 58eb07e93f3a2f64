#include "Game.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>

#include "Config.h"
#include "Logging.h"
#include "SaveFiles.h"
#include "Saver.h"
#include "Squares.h"
#include "Utils.h"

namespace yv {

using utils::AROUND;
using utils::chunk_of;
using utils::chunk_step;
using utils::global_of;
using utils::local_of;
using utils::Offset;
using utils::step;

namespace {

constexpr auto is_flagged = [](const Square& s) { return s.state == SquareState::FLAGGED; };
constexpr auto is_mine = [](const Square& s) { return s.is_mine; };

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

}  // namespace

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
    Squares squares(board, updated_chunks, generated_chunks);
    const SquareState orig_state = squares.at(x, y).state;

    if (orig_state == SquareState::OPENED && check_flags && completely_flagged(squares, x, y))
        utils::for_around_inline(x, y, [&](int nx, int ny) { open_from(squares, nx, ny); });

    if (squares.at(x, y).state == SquareState::FLAGGED) return;
    const auto result = open_square(squares, x, y);
    if (!result) return;
    squares.mark_updated(result->affected_chunk);
    progressed.insert(result->affected_chunk);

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

// Opening proper, for a square that is not open yet.
[[gnu::always_inline]] inline Game::open_results Game::open_closed_square(Squares& squares, Square& square, int x,
                                                                         int y) {
    square.state = SquareState::OPENED;
    square.number = static_cast<uint8_t>(squares.count_around(x, y, is_mine));
    if (square.is_mine) {
        ++opened.mines;
        opened.mines_at.emplace_back(x, y);
    } else {
        ++opened.squares;
    }
    return open_results{Coordinates(chunk_of(x), chunk_of(y)), square.is_mine};
}

// Opens (x, y) as an open without chording would, flood fill included. Each region is
// complete before the caller opens the next cell of a chord.
void Game::open_from(Squares& squares, int x, int y) {
    Square& root = squares.at(x, y);
    // Flagged squares stay shut; open ones have nothing left to do.
    if (root.state != SquareState::CLOSED) return;
    if (!visit(squares, root, x, y)) return;
    // Only a board that never generates can lack the chunk; there is nothing to fill.
    if (Chunk* chunk = squares.chunk_at(x, y)) flood_fill.open_region(*this, squares, *chunk, x, y);
    maybe_autosave();
}

// Opens the closed square where a fill starts: true when it spreads.
bool Game::visit(Squares& squares, Square& square, int x, int y) {
    const open_results result = open_closed_square(squares, square, x, y);
    squares.mark_updated(result.affected_chunk);
    progressed.insert(result.affected_chunk);

    if (result.mine_opened) {
        board.regenerate_chunk(result.affected_chunk);
        renumber_chunk(squares, result.affected_chunk, false);
        return false;
    }
    if (square.number == 0) return true;
    maybe_autosave();
    return false;
}

std::optional<Game::open_results> Game::open_square(Squares& squares, int x, int y) {
    Square& square = squares.at(x, y);
    if (square.state == SquareState::OPENED) return std::nullopt;
    return open_closed_square(squares, square, x, y);
}

namespace {

// The mark of an open square with more flags around it than its number.
bool overflagged(const Square& square, int flags_around) {
    return square.state == SquareState::OPENED && flags_around > static_cast<int>(square.number);
}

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
        squares.mark_updated(Coordinates(chunk_step(c.x(), o.dx), chunk_step(c.y(), o.dy)));
    }
    // A mark depends on the square's number and the flags around it, so only the marks
    // of the block and of the squares bordering it can change; each is computed once,
    // now that every number is final. (The regenerated chunk is all closed, so its marks
    // come out clear, as they already are.)
    for (int wy = 1; wy < WINDOW - 1; ++wy)
        for (int wx = 1; wx < WINDOW - 1; ++wx) {
            Square& square = *cells[wy][wx];
            const bool overflag = overflagged(square, sum_around(flags, wy, wx));
            if (square.overflag == overflag) continue;
            square.overflag = overflag;
            // After a mine hit the mark can change in a chunk beyond the renumbered ones
            // (an open does not set it); the clients see it only if that chunk is sent too.
            squares.mark_updated(Coordinates(chunk_of(step(x0, wx)), chunk_of(step(y0, wy))));
        }
}

void Game::compute_overflagging(Squares& squares, const Coordinates& c) {
    utils::for_around_inline(c.x(), c.y(), [&](int qx, int qy) {
        Square& square = squares.at(qx, qy);
        const int nflags = squares.count_around(qx, qy, is_flagged);
        const bool overflag = overflagged(square, nflags);
        if (square.overflag == overflag) return;
        square.overflag = overflag;
        squares.mark_updated(Coordinates(chunk_of(qx), chunk_of(qy)));
    });
}

bool Game::completely_flagged(Squares& squares, int x, int y) {
    const int nflags = squares.count_around(x, y, is_flagged);
    const int number = squares.at(x, y).number;
    BOOST_LOG_TRIVIAL(info) << "Number of flags: " << nflags << ", square number: " << number;
    return number == nflags;
}

void Game::flag_square_handler(int x, int y) {
    Squares squares(board, updated_chunks, generated_chunks);
    Square& square = squares.at(x, y);
    if (square.state == SquareState::OPENED) return;
    square.state = square.state == SquareState::FLAGGED ? SquareState::CLOSED : SquareState::FLAGGED;
    const bool flagged = square.state == SquareState::FLAGGED;

    const Coordinates chunk(chunk_of(x), chunk_of(y));
    if (config["show_overflagged"].get<bool>()) {
        compute_overflagging(squares, Coordinates(x, y));
        // Marks in the neighbouring chunks may have changed too.
        if (utils::on_chunk_boundary(utils::to_local_coordinates(Coordinates(x, y))))
            utils::for_around_chunk(chunk.x(), chunk.y(),
                                    [&](int kx, int ky) { squares.mark_updated(Coordinates(kx, ky)); });
    }
    squares.mark_updated(chunk);
    if (flagged) progressed.insert(chunk);
    maybe_autosave();
}

void Game::maybe_autosave() {
    if (clock() - last_autosave < autosave_interval()) return;
    if (autosave_path.empty()) autosave_path = config["save_path"].get<std::string>() + ".autosave";
    if (save && autosaves_deferred) {
        due_autosave = autosave_path;
        return;
    }
    save_game(autosave_path);
    last_autosave = clock();
}

void Game::autosave_started() {
    due_autosave.clear();
    last_autosave = clock();
}

bool Game::save_game(const std::string& save_path, SnapshotId* content) const {
    if (!save) return true;
    try {
        // The scores first: a score file newer than its board is made whole by the
        // journal, whose score records hold whole scores.
        if (!scores.empty()) Saver::save_scores(scores, score_file_of(save_path));
        return Saver::saveGame(*this, save_path, content);
    } catch (const std::exception& e) {
        std::cerr << "Received exception while saving game: " << e.what() << '\n';
        return false;
    }
}

bool Game::save_game() const {
    // Only the live game saves; other games need no configured path.
    if (!save) return true;
    return save_game(config["save_path"].get<std::string>());
}

bool Game::final_save(SnapshotId* content) {
    save = true;
    const bool saved = save_game(config["save_path"].get<std::string>(), content);
    save = false;
    return saved;
}

}  // namespace yv
