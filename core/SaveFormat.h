#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "ChunkSource.h"
#include "Game.h"

namespace yv {

// A save file is compact JSON: {"chunks":{"x:y":"<256 characters>",...},"version":1}.
// Character i of a chunk string is the square byte i, taken as the character with that
// code (bytes from 0x80 up are U+0080..U+00FF).
constexpr int YV_FORMAT_VERSION = 1;

// What is wrong with a save file that opened.
class MalformedSave : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a member of "chunks": the chunk its key "x:y" names and the squares of its string
// (`text`, null for a value of another type). What is wrong with the member, or nothing.
std::optional<std::string> read_chunk_member(const std::string& key, const std::string* text, Coordinates& at,
                                             Chunk& chunk);

// Whether the file's "version" (null when it has none) is this program's. MalformedSave
// when there is none or it is no integer; false, with an error record, for another one.
bool is_current_version(const nlohmann::json* version);

// How a loader reads the open save file: the chunks it holds, or nothing when the loader
// refused it with an error record of its own. Throws MalformedSave.
using SaveReader = std::function<std::optional<ChunkList>(int fd)>;

// Opens a save file and reads it with `read` into a new game. Every failure (missing
// file, wrong version, malformed content) is an error record and no game; nothing is
// thrown. Whatever parses the file, a load reports in these same words.
std::optional<Game> load_save_file(const std::string& filename, const SaveReader& read);

}  // namespace yv
