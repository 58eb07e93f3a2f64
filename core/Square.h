#pragma once

#include <bit>
#include <cstdint>
#include <functional>

namespace yv {

enum class SquareState : uint8_t { CLOSED = 0, OPENED = 1, FLAGGED = 2 };

// One square in one byte: state + 4*overflag + 8*is_mine + 16*number. This byte is what
// the save file and the wire carry.
struct Square {
    SquareState state : 2 = SquareState::CLOSED;
    bool overflag : 1 = false;
    bool is_mine : 1 = false;
    uint8_t number : 4 = 0;

    uint8_t to_byte() const { return std::bit_cast<uint8_t>(*this); }
    static Square from_byte(uint8_t byte) { return std::bit_cast<Square>(byte); }

    bool operator==(const Square& other) const { return to_byte() == other.to_byte(); }
};
static_assert(sizeof(Square) == 1, "a square must be exactly one byte");

using SquareFn = std::function<void(Square&)>;

}  // namespace yv
