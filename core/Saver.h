#pragma once

#include <string>

#include "Disk.h"
#include "Game.h"
#include "JournalFormat.h"
#include "ScoreTable.h"

namespace yv {

// Writes a game's board as a save file (SaveFormat.h), with keys in byte order.
class Saver {
public:
    // Writes beside `filename` and renames into place, so the previous file survives
    // any failure. False (and an error record) when the save did not happen; `id` gets the
    // content of the file written.
    static bool saveGame(const Game& game, const std::string& filename, SnapshotId* id = nullptr,
                         Disk& disk = Disk::system());
    // Writes and syncs `temp` only, logging nothing: for a save whose rename is another
    // process's to make. On false, `error` says what went wrong.
    static bool write_snapshot(const Game& game, const std::string& temp, SnapshotId& id, std::string& error,
                              Disk& disk = Disk::system());
    // The score table, written the same crash-safe way.
    static bool save_scores(const ScoreTable& scores, const std::string& filename, Disk& disk = Disk::system());
};

}  // namespace yv
