/*
 * A chunk is a fixed 16x16 grid of one-byte squares, read and written through local coordinates in
 * row order. The serial code and the static_assert in Chunk.cpp rely on this layout.
 */
#pragma once

#include <array>
#include <memory>

#include "SquareSource.h"

namespace yv {

constexpr int CHUNK_SIZE = 16;
// 256 squares per chunk, which is also the chunk's serial size in bytes.
constexpr int CHUNK_BYTES_SIZE = CHUNK_SIZE * CHUNK_SIZE;

// 16 x 16 squares stored as rows: chunk[ly][lx]. Serial form: byte ly*16 + lx.
class Chunk : public SquareSource {
public:
    static const Chunk CHUNK_EMPTY;

    // The empty braces zero every square, so a new chunk has no mines.
    std::array<std::array<Square, CHUNK_SIZE>, CHUNK_SIZE> chunk{};

    Chunk() = default;
    Chunk(const Chunk&) = default;
    Chunk& operator=(const Chunk&) = default;
    virtual ~Chunk() = default;

    // Local coordinates must lie in 0..15; nothing checks the range.
    Square& get(const Coordinates& local) override { return chunk[local.y()][local.x()]; }
    Square& get(int x, int y) override { return chunk[y][x]; }
    const Square& get(int x, int y) const override { return chunk[y][x]; }
    const Square& get(const Coordinates& local) const override { return chunk[local.y()][local.x()]; }

    std::unique_ptr<char[]> serialize() const;
    void serialize_into(char* out) const;
    void deserialize(const char* data);

    void transform(const SquareFn& functor);
    Chunk transform_copy(const SquareFn& functor) const;

    template <typename F>
    bool all_squares(const F& pred) const {
        for (const auto& row : chunk)
            for (const auto& square : row)
                if (!pred(square)) return false;
        return true;
    }

    // Equal when every square's value matches.
    bool operator==(const Chunk& other) const { return chunk == other.chunk; }
};

}  // namespace yv
