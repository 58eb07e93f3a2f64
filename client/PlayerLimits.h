#pragma once

#include <cstddef>

namespace yv {

// What a client keeps about the others, whatever the server sends. A real server has far
// fewer players than this connected at once (max_clients) and sends a joiner its 100 best
// score lines; past these the client forgets, so a hostile or broken server cannot make it
// grow without end.
// Other players: a join past the limit drops the player known the longest.
inline constexpr std::size_t MAX_OTHER_PLAYERS = 4096;
// Score lines: past the limit the lowest line goes (never our own), as on the server.
inline constexpr std::size_t MAX_SCORE_LINES = 4096;

}  // namespace yv
