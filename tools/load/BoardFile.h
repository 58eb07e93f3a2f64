#pragma once

#include <string>

namespace yvload {

// Writes a save file of `chunks` chunks in a square around the origin, 15 % mines,
// nothing opened.
void write_board(const std::string& path, int chunks);

// Writes the rc file `path` that lifts the action and growth budgets and the limits on one
// host's connections (every bot connects from 127.0.0.1), so that bots acting flat out
// measure the server rather than its limits.
void write_unlimited_rc(const std::string& path);

}  // namespace yvload
