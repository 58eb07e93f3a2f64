#pragma once

#include "LoadOptions.h"

namespace yvload {

// Measures a yarv server under a hostile client: `scenario` is slow-reader, announcers,
// join-memory or fd-exhaustion. Prints its figures; returns the exit status.
int run_hostile(const LoadOptions& options);

}  // namespace yvload
