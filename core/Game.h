#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Board.h"
#include "FloodFill.h"
#include "JournalFormat.h"
#include "ScoreTable.h"
#include "Coordinates.h"

namespace yv {

class Squares;

// The authoritative minefield of the server and its rules: opening with chording and
// flood fill, regeneration of a chunk whose mine was opened, flags, numbers and
// over-flag marks. Every chunk a call changes is recorded in `updated_chunks` for the
// server to send; the server empties the set.
class Game {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Clock = std::function<TimePoint()>;

    Game();
    explicit Game(Board&& board);
    // Copies and moves take the board and the scores only: saving stays off and nothing
    // is marked.
    Game(const Game& other);
    Game(Game&& other);
    Game& operator=(const Game& other);
    Game& operator=(Game&& other);
    ~Game();

    void open_square_handler(int x, int y, bool check_flags);
    void flag_square_handler(int x, int y);

    void save_on_destruct();
    void maybe_autosave();
    // Writes the game (and its scores) to `save_path` when this is the live game; the
    // content written goes to `content` when given.
    bool save_game(const std::string& save_path, SnapshotId* content = nullptr) const;

    // The live server's game: an autosave that falls due is only noted, and the server
    // starts it in the background once the action is over (autosave_due(), then
    // autosave_started()).
    void defer_autosaves() { autosaves_deferred = true; }
    // The file of a deferred autosave that is due; empty while none is.
    const std::string& autosave_due() const { return due_autosave; }
    // The deferred autosave has started: the interval starts again.
    void autosave_started();

    // Where the game reads the time; tests put a clock of their own here. Restarts the
    // autosave interval from the new clock's present.
    void set_clock(Clock clock);

    // What the calls since it was last emptied opened: squares (directly, by chord and by
    // flood fill) and mines set off, with where each mine was. The server reads it after
    // each call and empties it.
    struct OpenCount {
        int64_t squares = 0;
        int64_t mines = 0;
        std::vector<Coordinates> mines_at;
    };

    Board board;
    ChunkSet updated_chunks;
    // The chunks the calls generated on the way, whose squares nobody has seen changed:
    // kept by the server's journal with the updated ones, and emptied by it.
    ChunkSet generated_chunks;
    OpenCount opened;
    // The chunks where the calls opened or flagged a closed square: one of them that is
    // finished now was cleared by them. The server reads it after each call and empties it.
    ChunkSet progressed;
    // Saved beside every save of this game, as score_file_of(path), when it holds anyone.
    ScoreTable scores;

    // Saves to "save_path" now, whether or not this is the live game; false (and an error
    // record) when the board is not on disk. The destructor saves nothing after it.
    bool final_save(SnapshotId* content = nullptr);

private:
    struct open_results {
        const Coordinates affected_chunk;
        const bool mine_opened;
    };

    void initialize();
    void open_from(Squares& squares, int x, int y);
    bool visit(Squares& squares, Square& square, int x, int y);
    std::optional<open_results> open_square(Squares& squares, int x, int y);
    open_results open_closed_square(Squares& squares, Square& square, int x, int y);
    void renumber_chunk(Squares& squares, const Coordinates& c, const bool renumber_original);
    void compute_overflagging(Squares& squares, const Coordinates& c);
    bool completely_flagged(Squares& squares, int x, int y);
    bool save_game() const;

    bool save = false;
    bool autosaves_deferred = false;
    std::string due_autosave;
    TimePoint last_autosave{};
    // Fixed at this game's first autosave, so that a changed setting cannot split one
    // game's autosaves over two files.
    std::string autosave_path;
    Clock clock = [] { return std::chrono::system_clock::now(); };
    FloodFill flood_fill;
};

}  // namespace yv
