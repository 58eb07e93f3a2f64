// The rules at the ends of the int range, where neighbours wrap around: every action
// there must do exactly what it does on a quiet part of the board.
#include "Game.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "Config.h"
#include "Utils.h"

namespace {

using yv::Board;
using yv::ChunkGenerator;
using yv::Coordinates;
using yv::Game;
using yv::SquareState;
using yv::utils::chunk_of;
using yv::utils::global_of;
using yv::utils::local_of;
using yv::utils::step;

constexpr int MIN = std::numeric_limits<int>::min();
constexpr int MAX = std::numeric_limits<int>::max();

enum class Act { open, flag };
struct Step {
    Act act;
    int dx, dy;
};
struct Scenario {
    const char* name;
    bool mine_beside;  // a mine at (+1, +1) from the point
    std::vector<Step> steps;
};

Coordinates offset(Coordinates p, int dx, int dy) {
    return Coordinates(step(p.x(), dx), step(p.y(), dy));
}

// Every square a mine except the 5 x 5 block around p, so every fill stays small.
Game game_around(Coordinates p, bool mine_beside) {
    Board board{ChunkGenerator(1, 0)};
    for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy) board.get(offset(p, dx, dy)).is_mine = false;
    if (mine_beside) board.get(offset(p, 1, 1)).is_mine = true;
    return Game(std::move(board));
}

// Chunk coordinates relative to p's chunk; chunk coordinates wrap at 28 bits.
std::set<std::pair<int, int>> relative(const yv::ChunkSet& chunks, Coordinates p) {
    auto diff = [](int a, int b) { return yv::utils::chunk_step(a, -b); };
    std::set<std::pair<int, int>> out;
    for (const auto& c : chunks) out.insert({diff(c.x(), chunk_of(p.x())), diff(c.y(), chunk_of(p.y()))});
    return out;
}

struct Outcome {
    std::vector<uint8_t> squares;  // the 9 x 9 block around the point, as bytes
    std::set<std::pair<int, int>> updated;
    size_t chunks = 0;
};

Outcome play(Coordinates p, const Scenario& s) {
    Game game = game_around(p, s.mine_beside);
    for (size_t i = 0; i < s.steps.size(); ++i) {
        if (i + 1 == s.steps.size()) game.updated_chunks.clear();
        const Coordinates at = offset(p, s.steps[i].dx, s.steps[i].dy);
        if (s.steps[i].act == Act::open)
            game.open_square_handler(at.x(), at.y(), true);
        else
            game.flag_square_handler(at.x(), at.y());
    }
    Outcome out;
    for (int dx = -4; dx <= 4; ++dx)
        for (int dy = -4; dy <= 4; ++dy) {
            const yv::Square square = game.board.get(offset(p, dx, dy));
            out.squares.push_back(*reinterpret_cast<const uint8_t*>(&square));
        }
    out.updated = relative(game.updated_chunks, p);
    out.chunks = game.board.get_chunks().size();
    return out;
}

int count(const Outcome& o, SquareState state) {
    int n = 0;
    for (uint8_t b : o.squares) n += (b & 3) == static_cast<int>(state);
    return n;
}

TEST(GameEdges, ActionsAtTheEndsOfTheIntRangeMatchTheSameActionsElsewhere) {
    yv::config["show_overflagged"] = true;
    // The corners of the range, and chunk borders on its edges.
    const Coordinates points[] = {{MIN, MIN}, {MIN, MAX}, {MAX, MIN}, {MAX, MAX},
                                  {MAX, -1},  {MIN, 16},  {-16, MIN}, {15, MAX}};
    const std::vector<Scenario> scenarios = {
        {"flood", false, {{Act::open, 0, 0}}},
        {"flood from beyond the edge", false, {{Act::open, 1, 1}}},
        {"flag", false, {{Act::flag, 0, 0}}},
        {"flag across the edge", false, {{Act::flag, 1, -1}}},
        {"flag and unflag", false, {{Act::flag, 1, 1}, {Act::flag, 1, 1}}},
        {"chord", true, {{Act::open, 0, 0}, {Act::flag, 1, 1}, {Act::open, 0, 0}}},
        {"chord with a wrong flag opens the mine", true, {{Act::open, 0, 0}, {Act::flag, -1, -1}, {Act::open, 0, 0}}},
        {"open a mine beyond the edge", true, {{Act::open, 1, 1}}},
    };
    for (const Coordinates& p : points) {
        // The same local position, far from any edge.
        const Coordinates quiet(global_of(5, local_of(p.x())), global_of(-7, local_of(p.y())));
        for (const Scenario& s : scenarios) {
            SCOPED_TRACE(testing::Message() << s.name << " at " << p.x() << ", " << p.y());
            const Outcome edge = play(p, s);
            const Outcome reference = play(quiet, s);
            EXPECT_EQ(edge.squares, reference.squares);
            EXPECT_EQ(edge.updated, reference.updated);
            EXPECT_EQ(edge.chunks, reference.chunks);
            EXPECT_FALSE(edge.updated.empty());
            if (std::string(s.name) == "flood") {
                EXPECT_EQ(count(edge, SquareState::OPENED), 25);
            }
        }
    }
}

}  // namespace
