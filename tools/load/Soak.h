#pragma once

#include "LoadOptions.h"

namespace yvload {

// Many bots doing random actions for a bounded time; then checks that the server still
// serves, that its memory stayed flat after the first minute, that every bot's board
// equals the server's saved board with hidden mines cleared, and that no chunk ever
// gave a hidden mine away. Returns the exit status.
int run_soak(const LoadOptions& options);

}  // namespace yvload
