/*
 * Maps chunk coordinates to chunks for an unbounded board. get splits a square's coordinates into
 * chunk and local parts, then looks up the chunk. In server mode a missing chunk is generated on
 * the spot; in client mode a zeroed placeholder square is handed out instead. Each generation is
 * followed by make_room_to_grow. clear_at removes mines from a 3x3 block that may cross chunk
 * borders.
 */
#include "Board.h"

#include <algorithm>
#include <typeinfo>

#include "Logging.h"
#include "Utils.h"

namespace yv {

// The default board starts with chunk (0, 0), at a density of 0.15 give or take 0.03. The board
// built from a given generator starts empty.
Board::Board() : chunkGenerator(0.15, 0.03) {
    chunks.emplace(Coordinates(0, 0), chunkGenerator.generate(Coordinates(0, 0)));
}

Board::Board(const ChunkGenerator& chunkGenerator) : chunkGenerator(chunkGenerator) {}

// The pointer is to the map's node. Nodes do not move on rehash, so the pointer stays valid until
// that chunk is replaced or the map is swapped out.
std::optional<Chunk* const> Board::get_chunk(const Coordinates& c) {
    auto it = chunks.find(c);
    if (it == chunks.end()) return std::nullopt;
    return &it->second;
}

Square& Board::get(const Coordinates& c) {
    Coordinates local = utils::to_local_coordinates(c);
    Coordinates chunk_coordinates = utils::to_chunk_coordinates(c);
    auto it = chunks.find(chunk_coordinates);
    if (it == chunks.end()) {
        // Handing back a reference to a fresh placeholder means callers always get a square, and
        // the map never grows in client mode.
        if (client_mode) {
            empty_square = Square{};
            return empty_square;
        }
        BOOST_LOG_TRIVIAL(info) << "[board] generating chunk at (" << chunk_coordinates.x() << ", "
                                << chunk_coordinates.y() << ")";
        it = chunks.emplace(chunk_coordinates, chunkGenerator.generate(chunk_coordinates)).first;
        make_room_to_grow();
    }
    return it->second.get(local);
}

// In client mode the non-const get only looks chunks up or hands back the mutable placeholder, so
// calling it through const_cast changes no chunk.
const Square& Board::get(const Coordinates& c) const {
    // Reading may create a chunk in server mode, which a const board cannot do.
    if (!client_mode) throw std::bad_cast();
    return const_cast<Board*>(this)->get(c);
}

void Board::add_chunk(const Coordinates& c, const Chunk& chunk) {
    // Inserts, or overwrites a chunk already there. Unlike regenerate_chunk it does not call
    // make_room_to_grow.
    chunks[c] = chunk;
}

Chunk& Board::regenerate_chunk(const Coordinates& c) {
    // operator[] inserts a default chunk when none is there, and the fresh one then replaces it.
    // The returned reference stays valid after the reserve below, because nodes do not move.
    Chunk& stored = chunks[c];
    stored = chunkGenerator.generate(c);
    make_room_to_grow();
    return stored;
}

void Board::make_room_to_grow() {
    // With 10,000 chunks the headroom is 65,536. If the table holds room for fewer than 75,536, it
    // reserves 141,072. With 200,000 chunks the headroom is 100,000, and it reserves 400,000 once
    // the room drops below 300,000.
    const std::size_t headroom = std::max<std::size_t>(chunks.size() / 2, 65536);
    const auto room = static_cast<std::size_t>(static_cast<float>(chunks.bucket_count()) * chunks.max_load_factor());
    if (room < chunks.size() + headroom) chunks.reserve(chunks.size() + 2 * headroom);
}

void Board::clear_at(int x, int y) {
    Coordinates local = utils::to_local_coordinates(Coordinates(x, y));
    Coordinates own = utils::to_chunk_coordinates(Coordinates(x, y));
    BOOST_LOG_TRIVIAL(info) << "Clearing around (X: " << local.x() << " Y: " << local.y() << "), "
                            << "Chunk " << own.x() << ", " << own.y() << ".";

    // Each square of the 3x3 block is cleared in the chunk that really holds it, so a
    // square on a chunk border reaches into its neighbours.
    utils::for_around_inline(x, y, [this](int gx, int gy) {
        Coordinates cc = utils::to_chunk_coordinates(Coordinates(gx, gy));
        auto chunk = get_chunk(cc);
        // A missing chunk is generated here whatever the mode, because regenerate_chunk does not
        // check client_mode.
        Chunk& target = chunk ? **chunk : regenerate_chunk(cc);
        target.get(utils::to_local_coordinates(Coordinates(gx, gy))).is_mine = false;
    });
}

}  // namespace yv
