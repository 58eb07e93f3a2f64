#pragma once

#include <optional>
#include <string>
#include <vector>

#include "yv/Game.h"
#include "yv/Journal.h"
#include "yv/SafeRestart.h"

namespace yv {

// At start, after loading: applies, in order, the journals that follow the loaded board
// (`loaded`; none for a new board), cutting a torn or corrupt tail with a warning. A
// journal of another snapshot is renamed aside with a warning and never applied: beside
// the board it follows when that was kept aside too (`kept`), so resuming from that board
// replays it. Then `journal` restarts for the loaded board with every replayed chunk, and
// is durable before this returns.
void replay_journals(Game& game, const std::string& game_file, const std::optional<SnapshotId>& loaded,
                     const std::vector<KeptAside>& kept, Journal& journal);

}  // namespace yv
