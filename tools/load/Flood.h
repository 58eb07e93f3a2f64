#pragma once

#include "LoadOptions.h"

namespace yvload {

// One connection sends opens of far-apart squares as fast as it can while an ordinary
// player flags and unflags a square at a person's pace; reports the chunks the flood
// created and the player's action -> CHUNK_BYTES times before and during the flood.
int run_flood(const LoadOptions& o);

}  // namespace yvload
