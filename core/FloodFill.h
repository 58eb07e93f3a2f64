#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Chunk.h"

namespace yv {

class Game;
class Squares;

// The game's flood fill: opens a region of squares numbered 0 and its border. Keeps its
// lists of squares still to spread from between fills, so that a large fill does not
// allocate them afresh every time.
class FloodFill {
public:
    FloodFill();
    ~FloodFill();
    FloodFill(const FloodFill&) = delete;
    FloodFill& operator=(const FloodFill&) = delete;

    // Spreads from (x, y), a square of `chunk` just opened and numbered 0. Every square it
    // reaches lies next to a square numbered 0, so none holds a mine: the order in which
    // the region opens changes nothing but the speed. Counts the squares it opens in
    // game.opened, marks the chunks it changes through `squares`, and gives the game its
    // autosave as it goes.
    void open_region(Game& game, Squares& squares, Chunk& chunk, int x, int y);

private:
    struct List;
    class Ring;

    List& list_of(Chunk& chunk, int cx, int cy);
    void add(List& list, int index);
    void empty_list(Game& game, Squares& squares, List& here);

    // Lists are kept by address while a fill runs, so each has an allocation of its own;
    // the first `used` belong to the fill under way, the rest wait for the next one.
    std::vector<std::unique_ptr<List>> pool;
    std::size_t used = 0;
    std::unordered_map<const Chunk*, List*> of_chunk;
    // The lists that are not empty, the one that became so last on top: the fill stays
    // among the chunks it is in.
    std::vector<List*> ready;
};

}  // namespace yv
