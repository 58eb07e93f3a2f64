// Flood fill speed: the game's fill over a large mine-free region, against a
// breadth-first fill of the same region in a flat array.
#include <benchmark/benchmark.h>

#include <boost/log/core.hpp>

#include <cstring>
#include <vector>

#include "Game.h"

namespace {

using yv::Board;
using yv::Chunk;
using yv::Coordinates;
using yv::Square;
using yv::SquareState;

// side x side mine-free chunks inside a ring of chunks that are all mines.
Board region_board(int side) {
    Board board(yv::ChunkGenerator(0, 0));
    Chunk mined;
    mined.transform([](Square& s) { s.is_mine = true; });
    for (int cx = -1; cx <= side; ++cx)
        for (int cy = -1; cy <= side; ++cy)
            board.add_chunk(Coordinates(cx, cy), cx < 0 || cy < 0 || cx == side || cy == side ? mined : Chunk());
    return board;
}

void BM_GameFloodFill(benchmark::State& state) {
    boost::log::core::get()->set_logging_enabled(false);
    const int side = static_cast<int>(state.range(0));
    const Board pristine = region_board(side);
    const int64_t squares = int64_t{side} * 16 * side * 16;
    // One game for the whole run, as the server keeps one.
    yv::Game game{Board(pristine)};
    for (auto _ : state) {
        state.PauseTiming();
        game.board = pristine;
        game.updated_chunks.clear();
        state.ResumeTiming();
        game.open_square_handler(side * 8, side * 8, true);
        benchmark::DoNotOptimize(game.updated_chunks.size());
    }
    if (game.updated_chunks.size() != static_cast<size_t>(side * side)) state.SkipWithError("fill incomplete");
    state.SetItemsProcessed(state.iterations() * squares);
    state.counters["squares/s"] = benchmark::Counter(static_cast<double>(squares), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GameFloodFill)->Arg(16)->Arg(63)->Unit(benchmark::kMillisecond);

// Baseline: the same region (with its mined border) as one flat array of squares,
// filled breadth-first with the same work per square: open, count the mines around,
// spread when the count is 0.
void BM_FlatArrayFill(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0)) * 16;
    const int width = side + 2;
    std::vector<Square> pristine(static_cast<size_t>(width) * width);
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < width; ++y)
            pristine[static_cast<size_t>(y) * width + x].is_mine = x == 0 || y == 0 || x == width - 1 || y == width - 1;
    std::vector<Square> grid(pristine.size());
    std::vector<int> queue(pristine.size());
    const int64_t squares = int64_t{side} * side;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(grid.data(), pristine.data(), grid.size());
        state.ResumeTiming();
        size_t head = 0;
        size_t tail = 0;
        const int start = (side / 2) * width + side / 2;
        grid[start].state = SquareState::OPENED;
        queue[tail++] = start;
        while (head < tail) {
            const int p = queue[head++];
            int mines = 0;
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy) mines += grid[p + dy * width + dx].is_mine;
            grid[p].number = static_cast<uint8_t>(mines);
            if (mines != 0) continue;
            for (int dx = -1; dx <= 1; ++dx) {
                for (int dy = -1; dy <= 1; ++dy) {
                    Square& n = grid[p + dy * width + dx];
                    if (n.state != SquareState::CLOSED) continue;
                    n.state = SquareState::OPENED;
                    queue[tail++] = p + dy * width + dx;
                }
            }
        }
        benchmark::DoNotOptimize(grid.data());
        if (static_cast<int64_t>(tail) != squares) state.SkipWithError("fill incomplete");
    }
    state.SetItemsProcessed(state.iterations() * squares);
    state.counters["squares/s"] = benchmark::Counter(static_cast<double>(squares), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FlatArrayFill)->Arg(16)->Arg(63)->Unit(benchmark::kMillisecond);

}  // namespace
