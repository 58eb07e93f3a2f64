#pragma once

#include "LoadOptions.h"

namespace yvload {

// For each crowd size, a fresh server and that many bots that join at random squares and
// then move and flag at a steady pace; prints a line of figures per size. Then, for each
// of the join boards, the join of one bot alone on a board of that size. Returns the exit
// status.
int run_crowd(const LoadOptions& options);

}  // namespace yvload
