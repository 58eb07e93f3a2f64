#pragma once

#include <string>

namespace yvload {

// Writes a save file of `chunks` chunks in a square around the origin, 15 % mines,
// nothing opened.
void write_board(const std::string& path, int chunks);

// Writes the rc file `path` that lifts the per-connection action and growth budgets, so
// that bots acting flat out measure the server rather than its limits.
void write_unlimited_rc(const std::string& path);

}  // namespace yvload
