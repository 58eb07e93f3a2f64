// The save-file loader: any bytes end in a game or in no game, never in a crash; a game
// that loads saves and loads back to the same chunks, and the streaming load agrees with
// the load of the whole document.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <boost/log/core.hpp>

#include "Saver.h"
#include "StreamLoader.h"
#include "WholeDocumentLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/yarv-fuzz-save-" + std::to_string(getpid());
    static const bool quiet = [] {
        boost::log::core::get()->set_logging_enabled(false);
        return true;
    }();
    (void)quiet;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto game = yv::Loader::loadGame(path);
    // The streaming load agrees with the load of the whole document.
    auto reference = yvtest::WholeDocumentLoader::loadGame(path);
    if (game.has_value() != reference.has_value()) std::abort();
    if (!game) return 0;
    if (game->board.get_chunks() != reference->board.get_chunks()) std::abort();
    if (!yv::Saver::saveGame(*game, path)) std::abort();
    auto again = yv::Loader::loadGame(path);
    if (!again || again->board.get_chunks() != game->board.get_chunks()) std::abort();
    return 0;
}
