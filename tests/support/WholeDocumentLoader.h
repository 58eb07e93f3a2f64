#pragma once

#include <optional>
#include <string>

#include "Game.h"

namespace yvtest {

// Loads a save file by parsing the whole of it into one document first: simple and
// memory-hungry, the reference the streaming loader's results and messages are checked
// against.
class WholeDocumentLoader {
public:
    static std::optional<yv::Game> loadGame(const std::string& filename);
};

}  // namespace yvtest
