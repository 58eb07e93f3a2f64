#pragma once

#include <optional>

namespace yv {

// Key codes that curses delivers as plain characters.
constexpr int KEY_CTRL_C = 3;
constexpr int KEY_CTRL_L = 12;
constexpr int KEY_ESCAPE = 27;

// Turns the spellings a player may use into the one the views know: upper-case command
// letters into lower case (except H J K L, which move five, N, the previous player,
// P, the image of the whole board, and M, more chat), Enter into space. Other
// keys come back unchanged.
int normalise_key(int ch);

// A key that moves a cursor: one of KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, a number of
// steps, and whether the other players are told (the quiet w a s d are not).
struct Movement {
    int direction;
    int step;
    bool announced;
};

// Arrows and h j k l move one step, Ctrl+arrows and H J K L five, w a s d one quietly.
std::optional<Movement> movement_key(int ch);

}  // namespace yv
