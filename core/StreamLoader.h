#pragma once

#include <optional>
#include <string>

#include "Game.h"

namespace yv {

// Reads a save file into a new game. Every failure (missing file, wrong version,
// malformed content) is an error record and no game; nothing is thrown.
class Loader {
public:
    // Streams the file through the JSON library's SAX parser straight into chunks, so a
    // load needs little more memory than the board it builds.
    static std::optional<Game> loadGame(const std::string& filename);
};

}  // namespace yv
