#pragma once

#include "LoadOptions.h"

namespace yvload {

// Measures a yarv server under a hostile client: the scenario is slow-reader, announcers,
// join-memory, fd-exhaustion or mass-close. Prints its figures; returns the exit status.
int run_hostile(const LoadOptions& options);

}  // namespace yvload
