// Save and load of large boards, against the bare JSON library and a single write of
// the same bytes; and the memory a loaded board takes per chunk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/trivial.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "Config.h"
#include "Saver.h"
#include "StreamLoader.h"
#include "WholeDocumentLoader.h"

namespace {

using yv::Board;
using yv::Chunk;
using yv::Coordinates;
using yv::Game;
using yv::json;

// A board as play leaves it: mines at 15 %, a third of the squares opened with small
// numbers, a few flags and numbers of 8.
Board played_board(int chunks) {
    std::mt19937 random(12345);
    Board board(yv::ChunkGenerator(0, 0));
    const int side = static_cast<int>(std::sqrt(chunks)) + 1;
    for (int i = 0; i < chunks; ++i) {
        Chunk chunk;
        auto* bytes = reinterpret_cast<uint8_t*>(chunk.chunk.data());
        for (int b = 0; b < 256; ++b) {
            const unsigned r = random() % 1000;
            bytes[b] = r < 150 ? 0x08 : r < 160 ? 0x0A : r < 480 ? static_cast<uint8_t>(0x01 + 16 * (r % 4)) : r < 482 ? 0x81 : 0x00;
        }
        board.add_chunk(Coordinates(i % side - side / 2, i / side - side / 2), chunk);
    }
    return board;
}

class Scratch {
public:
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "yarv-bench-XXXXXX").string();
        dir = mkdtemp(pattern.data());
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
    std::string file(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

const Scratch& scratch() {
    static Scratch s;
    return s;
}

// One game per size, saved once to give the file the load benchmarks read.
const Game& game_of(int chunks) {
    static std::map<int, Game> games;
    auto it = games.find(chunks);
    if (it == games.end()) {
        // Debug records are dropped by the core's filter as in the server; info ones too,
        // to keep the output clean.
        boost::log::core::get()->set_filter(boost::log::trivial::severity >= boost::log::trivial::warning);
        it = games.emplace(chunks, Game(played_board(chunks))).first;
        yv::Saver::saveGame(it->second, scratch().file(std::to_string(chunks) + ".yv"));
    }
    return it->second;
}

std::string file_of(int chunks) {
    game_of(chunks);
    return scratch().file(std::to_string(chunks) + ".yv");
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void report(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_Save(benchmark::State& state) {
    const Game& game = game_of(static_cast<int>(state.range(0)));
    const std::string path = scratch().file("save.yv");
    for (auto _ : state)
        if (!yv::Saver::saveGame(game, path)) state.SkipWithError("save failed");
    report(state, std::filesystem::file_size(path));
}
BENCHMARK(BM_Save)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the same bytes in one write and one fsync.
void BM_WriteFsyncBaseline(benchmark::State& state) {
    const std::string bytes = read_all(file_of(static_cast<int>(state.range(0))));
    const std::string path = scratch().file("plain.yv");
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::fsync(fd);
        ::close(fd);
    }
    report(state, bytes.size());
}
BENCHMARK(BM_WriteFsyncBaseline)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the JSON library's compact dump of the same document, to memory only.
void BM_LibraryDumpBaseline(benchmark::State& state) {
    const json document = json::parse(read_all(file_of(static_cast<int>(state.range(0)))));
    size_t size = 0;
    for (auto _ : state) {
        std::string text = document.dump();
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    report(state, size);
}
BENCHMARK(BM_LibraryDumpBaseline)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Load(benchmark::State& state) {
    const std::string path = file_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto game = yv::Loader::loadGame(path);
        if (!game) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(game->board.get_chunks().size());
    }
    report(state, std::filesystem::file_size(path));
}
BENCHMARK(BM_Load)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: reading the file and parsing it with the JSON library, nothing else.
void BM_LibraryParseBaseline(benchmark::State& state) {
    const std::string path = file_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        json document = json::parse(read_all(path));
        benchmark::DoNotOptimize(document.size());
    }
    report(state, std::filesystem::file_size(path));
}
BENCHMARK(BM_LibraryParseBaseline)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The load of the whole document into one JSON value first, as the loader once did.
void BM_LoadDocument(benchmark::State& state) {
    const std::string path = file_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto game = yvtest::WholeDocumentLoader::loadGame(path);
        if (!game) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(game->board.get_chunks().size());
    }
    report(state, std::filesystem::file_size(path));
}
BENCHMARK(BM_LoadDocument)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: a bare SAX parse of the file with the JSON library, every event ignored.
void BM_LibrarySaxBaseline(benchmark::State& state) {
    const std::string path = file_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        nlohmann::detail::json_sax_acceptor<json> acceptor;
        const bool ok = json::sax_parse(in, &acceptor);
        benchmark::DoNotOptimize(ok);
    }
    report(state, std::filesystem::file_size(path));
}
BENCHMARK(BM_LibrarySaxBaseline)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident memory of this process from /proc/self/status ("VmRSS", "VmHWM"), in bytes.
double status_bytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) * 1024;
    return NAN;
}

// Peak resident memory while loading, against what the loaded board keeps.
template <typename Load>
void peak_memory(benchmark::State& state, Load load) {
    const std::string path = file_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak at the present
        const double before = status_bytes("VmRSS");
        auto game = load(path);
        malloc_trim(0);
        const double peak = status_bytes("VmHWM") - before;
        const double kept = status_bytes("VmRSS") - before;
        state.counters["peak_MiB"] = peak / (1 << 20);
        state.counters["loaded_MiB"] = kept / (1 << 20);
        state.counters["peak_to_loaded"] = peak / kept;
    }
}
void BM_LoadPeakMemory(benchmark::State& state) {
    peak_memory(state, yv::Loader::loadGame);
}
BENCHMARK(BM_LoadPeakMemory)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_LoadDocumentPeakMemory(benchmark::State& state) {
    peak_memory(state, yvtest::WholeDocumentLoader::loadGame);
}
BENCHMARK(BM_LoadDocumentPeakMemory)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Chunk keys (-(64y + y/4), y) shared one hash value before the hash was keyed, so
// every insert of a load walked one long bucket. The same chunks with the coordinates
// swapped never collided: the file has the same size.
std::string line_file(int chunks, bool colliding) {
    const std::string path = scratch().file("line-" + std::to_string(chunks) + (colliding ? "-c.yv" : "-s.yv"));
    if (std::filesystem::exists(path)) return path;
    boost::log::core::get()->set_filter(boost::log::trivial::severity >= boost::log::trivial::warning);
    const Board played = played_board(chunks);
    Board board(yv::ChunkGenerator(0, 0));
    int y = 0;
    for (const auto& [c, chunk] : played.get_chunks()) {
        const int x = -(64 * y + y / 4);
        board.add_chunk(colliding ? Coordinates(x, y) : Coordinates(y, x), chunk);
        ++y;
    }
    yv::Saver::saveGame(Game(std::move(board)), path);
    return path;
}

void BM_LoadLineOfKeys(benchmark::State& state) {
    const std::string path = line_file(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        auto game = yv::Loader::loadGame(path);
        if (!game) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(game->board.get_chunks().size());
    }
    report(state, std::filesystem::file_size(path));
}
// Second argument: 1 for the keys that collided, 0 for the same keys swapped.
BENCHMARK(BM_LoadLineOfKeys)->Args({150000, 1})->Args({150000, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

// Heap bytes a loaded game holds per chunk (256 bytes of squares each).
void BM_LoadedMemoryPerChunk(benchmark::State& state) {
    const int chunks = static_cast<int>(state.range(0));
    const std::string path = file_of(chunks);
    double per_chunk = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        auto game = yv::Loader::loadGame(path);
        const size_t after = mallinfo2().uordblks;
        per_chunk = static_cast<double>(after - before) / chunks;
    }
    state.counters["bytes_per_chunk"] = per_chunk;
    state.counters["ratio_to_256"] = per_chunk / 256;
}
BENCHMARK(BM_LoadedMemoryPerChunk)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
