#pragma once

#include <string>
#include <utility>

namespace yvload {

// Writes a save file of `chunks` chunks in a square around the origin, 15 % mines,
// nothing opened.
void write_board(const std::string& path, int chunks);

// The chunk coordinates of the `index`th chunk of such a board (0 <= index < chunks).
std::pair<int, int> board_chunk(int index, int chunks);

// Writes the rc file `path` that lifts the action and growth budgets and the limits on one
// host's connections (every bot connects from 127.0.0.1), so that bots acting flat out
// measure the server rather than its limits.
// `lift_client_limit` also lifts the server's cap on connected clients.
void write_unlimited_rc(const std::string& path, bool lift_client_limit = false);

}  // namespace yvload
