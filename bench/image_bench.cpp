// Board image export against png++ writing the same pixels already in memory.
#include "ImageSaver.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include <png++/png.hpp>

#include "Board.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory holding the font as "./berry.pcf.gz", the working directory while it lives.
// The font is the build's copy: build/berry.pcf.gz beside build/bench/.
class Workspace {
public:
    Workspace() : previous(fs::current_path()) {
        fs::path font = fs::canonical("/proc/self/exe").parent_path().parent_path() / "berry.pcf.gz";
        if (!fs::exists(font)) font = fs::absolute("berry.pcf.gz");
        char pattern[] = "/tmp/yarv-bench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        fs::create_symlink(font, dir / "berry.pcf.gz");
        fs::current_path(dir);
    }
    ~Workspace() {
        std::error_code ec;
        fs::current_path(previous, ec);
        fs::remove_all(dir, ec);
    }

private:
    fs::path previous;
    fs::path dir;
};

// n chunks filling a box as square as can be, row by row, with squares mixed like a board in play.
yv::Board played_board(int n) {
    yv::Board board(yv::ChunkGenerator(0, 0));
    int side = 1;
    while (side * side < n) ++side;
    std::mt19937 rng(42);
    for (int i = 0; i < n; ++i) {
        yv::Chunk chunk;
        chunk.transform([&](yv::Square& s) {
            unsigned r = rng() % 10;
            if (r < 6) {
                s.state = yv::SquareState::OPENED;
                s.number = rng() % 4;
            } else if (r < 7) {
                s.state = yv::SquareState::FLAGGED;
            }
        });
        board.add_chunk({i % side, i / side}, chunk);
    }
    return board;
}

void BM_ExportImage(benchmark::State& state) {
    Workspace workspace;
    yv::Board board = played_board(state.range(0));
    yv::ImageSaver saver(board);
    for (auto _ : state) saver.save("board.png");
    png::image<png::rgb_pixel> image("board.png");
    state.counters["Mpixels"] = image.get_width() * image.get_height() / 1e6;
}
BENCHMARK(BM_ExportImage)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2);

// What the export cannot beat: png++ writing the very same pixels from an image in memory.
void BM_PngppWriteBaseline(benchmark::State& state) {
    Workspace workspace;
    yv::Board board = played_board(state.range(0));
    yv::ImageSaver(board).save("board.png");
    png::image<png::rgb_pixel> image("board.png");
    for (auto _ : state) image.write("baseline.png");
    state.counters["Mpixels"] = image.get_width() * image.get_height() / 1e6;
}
BENCHMARK(BM_PngppWriteBaseline)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
