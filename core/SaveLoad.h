#pragma once

#include <optional>
#include <string>

#include "ChunkSource.h"
#include "Config.h"
#include "Disk.h"
#include "Game.h"
#include "JournalFormat.h"
#include "ScoreTable.h"

namespace yv {

constexpr int YV_FORMAT_VERSION = 1;

// Writes a game's board as compact JSON: {"chunks":{"x:y":"<256 characters>",...},"version":1}
// with keys in byte order. Character i of a chunk string is the square byte i, taken as
// the character with that code (bytes from 0x80 up become U+0080..U+00FF).
class Saver {
public:
    // Writes beside `filename` and renames into place, so the previous file survives
    // any failure. False (and an error record) when the save did not happen; `id` gets the
    // content of the file written.
    static bool saveGame(const Game& game, const std::string& filename, SnapshotId* id = nullptr,
                         Disk& disk = Disk::system());
    // Writes and syncs `temp` only, logging nothing: for a save whose rename is another
    // process's to make. On false, `error` says what went wrong.
    static bool writeSnapshot(const Game& game, const std::string& temp, SnapshotId& id, std::string& error,
                              Disk& disk = Disk::system());
    // The score table, written the same crash-safe way.
    static bool saveScores(const ScoreTable& scores, const std::string& filename, Disk& disk = Disk::system());
    // "<filename>.<pid>.tmp", where a save by process `pid` is written first.
    static std::string temp_file_of(const std::string& filename, long pid);
};

// Reads a save file into a new game. Every failure (missing file, wrong version,
// malformed content) is an error record and no game; nothing is thrown.
class Loader {
public:
    // Streams the file through the JSON library's SAX parser straight into chunks, so a
    // load needs little more memory than the board it builds.
    static std::optional<Game> loadGame(const std::string& filename);
    // The same result and messages from the whole file parsed into one document; the
    // reference the streaming load is checked against.
    static std::optional<Game> loadGameDocument(const std::string& filename);

private:
    static ChunkList json_to_chunks(const json& chunk_map);
};

}  // namespace yv
