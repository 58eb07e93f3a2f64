#pragma once

#include <string>

namespace yvload {

// Writes a save file of `chunks` chunks in a square around the origin, 15 % mines,
// nothing opened.
void write_board(const std::string& path, int chunks);

}  // namespace yvload
