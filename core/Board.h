#pragma once

#include <vector>

#include "ChunkGenerator.h"
#include "ChunkSquareSource.h"

namespace yv {

// The chunks of an unbounded board, by chunk coordinates. In server mode a missing
// chunk is generated the moment one of its squares is asked for; in client mode a
// missing chunk reads as closed, empty squares and nothing is created.
class Board : public ChunkSquareSource {
public:
    Board();
    explicit Board(const ChunkGenerator& chunkGenerator);
    Board(const Board&) = default;
    Board(Board&&) = default;
    Board& operator=(const Board&) = default;
    Board& operator=(Board&&) = default;
    virtual ~Board() = default;

    const ChunkList& get_chunks() const override { return chunks; }
    std::optional<Chunk* const> get_chunk(const Coordinates& c) override;
    Square& get(const Coordinates& c) override;
    const Square& get(const Coordinates& c) const override;
    Square& get(int x, int y) override { return get(Coordinates(x, y)); }
    const Square& get(int x, int y) const override { return get(Coordinates(x, y)); }

    std::optional<Chunk* const> get_chunk(int x, int y) { return get_chunk(Coordinates(x, y)); }

    void add_chunk(const Coordinates& c, const Chunk& chunk);
    Chunk& regenerate_chunk(const Coordinates& c);
    void set_client_mode(bool mode) { client_mode = mode; }
    void clear_at(int x, int y);
    // A rehash of the chunk map relinks every chunk's node, so during a background save
    // it would copy nearly every page the save's process shares: a stall of a second on
    // a large board. The server's board therefore keeps room in its table for half as
    // many chunks again (more than the growth budgets allow while a save runs), growing
    // it as chunks are added rather than when a save starts.
    void make_room_to_grow();

    // The loader replaces the whole map at once.
    ChunkList chunks;
    ChunkGenerator chunkGenerator;

private:
    bool client_mode = false;
    // What a client-mode lookup of a missing chunk hands out; zeroed before every use so
    // that a stray write through it can never show up elsewhere.
    mutable Square empty_square{};
};

}  // namespace yv
