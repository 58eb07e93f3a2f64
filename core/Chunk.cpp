/*
 * Turns a chunk to and from its 256-byte serial form and applies functions to every square.
 * Serialising is a raw copy of the storage; the static_assert below holds the array to exactly one
 * byte per square.
 */
#include "Chunk.h"

#include <cstring>

namespace yv {

// Value-initialised, so every square is zero.
const Chunk Chunk::CHUNK_EMPTY{};

static_assert(sizeof(Chunk::chunk) == CHUNK_BYTES_SIZE, "chunk storage must be its serial form");

void Chunk::serialize_into(char* out) const {
    // The row-major array of one-byte squares is already the serial order.
    std::memcpy(out, chunk.data(), CHUNK_BYTES_SIZE);
}

std::unique_ptr<char[]> Chunk::serialize() const {
    auto data = std::make_unique<char[]>(CHUNK_BYTES_SIZE);
    serialize_into(data.get());
    return data;
}

// `data` must hold at least CHUNK_BYTES_SIZE bytes. The bytes are taken as square values without
// any check.
void Chunk::deserialize(const char* data) {
    std::memcpy(chunk.data(), data, CHUNK_BYTES_SIZE);
}

void Chunk::transform(const SquareFn& functor) {
    // An empty functor throws before any square is changed.
    if (!functor) throw std::bad_function_call();
    for (auto& row : chunk)
        for (auto& square : row) functor(square);
}

Chunk Chunk::transform_copy(const SquareFn& functor) const {
    Chunk copy(*this);
    copy.transform(functor);
    return copy;
}

}  // namespace yv
