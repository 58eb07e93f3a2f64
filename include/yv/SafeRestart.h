#pragma once

#include <optional>
#include <string>
#include <vector>

#include "yv/JournalFormat.h"

namespace yv {

// A file moved out of the way at start, so that nothing this server writes replaces it.
struct KeptAside {
    std::string original;
    std::string aside;
    SnapshotId snapshot;
};

// "<path>.<UTC time stamp>", with a counter added while that name is taken.
std::string aside_name(const std::string& path);

// Removes "<save>.<pid>.tmp" and "<save>.autosave.<pid>.tmp", and those of their score
// files, left by a yarv that is no
// longer running (killed during a save), with an info line each.
void remove_stale_temp_files(const std::string& save_path);

// Files this server will write are moved aside, with a warning saying how to resume from
// them, when they may hold a newer board: the autosave when it is newer than the game
// loaded from `game_file`; the autosave and the save when no game loaded.
std::vector<KeptAside> move_newer_boards_aside(const std::string& save_path, const std::string& game_file,
                                               const std::optional<SnapshotId>& loaded);

}  // namespace yv
