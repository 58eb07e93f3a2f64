#pragma once

#include "LoadOptions.h"

namespace yvload {

// A real yarv client, on a terminal of ours, joining a board of `chunks` chunks: the time
// until it has drawn the board and answered a key, against the time the same bytes take
// to reach a bare reader. Returns the exit status.
int run_real_client(const LoadOptions& options);

}  // namespace yvload
