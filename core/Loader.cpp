/*
 * Loads a save game from a JSON file into a Game: the file is read whole and parsed, its "version"
 * checked against YV_FORMAT_VERSION, and each member of "chunks" turned from an "x:y" key and a
 * 256-character string into a board chunk. Faults found in an opened file are thrown as Malformed
 * by the helpers and caught in loadGameDocument. It logs them and returns no game, as it does for
 * a file that will not open, another version, or any other exception.
 */
#include "SaveLoad.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "Logging.h"

namespace yv {

namespace {

// What is wrong with a save file that opened.
class Malformed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole file in one string. False when it cannot be opened; Malformed when it
// opened but cannot be read (a directory, an I/O error).
bool read_whole_file(const std::string& filename, std::string& text) {
    const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    // The size only sizes the buffer; reading still goes to end of file, so a file that grows
    // meanwhile is read whole.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) text.reserve(static_cast<size_t>(info.st_size));
    char block[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof(block));
        if (n == 0) break;
        if (n < 0) {
            // An interrupted read is retried rather than taken as a failure.
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            throw Malformed(std::string("cannot be read: ") + std::strerror(error));
        }
        text.append(block, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool parse_int(const char* first, const char* last, int& value) {
    if (first == last) return false;
    // from_chars takes an optional '-' but no '+' or spaces, and the whole range must be used:
    // "3:4:5" fails because y's text "4:5" stops at the second ':'.
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last;
}

// "x:y" with two decimal ints.
Coordinates parse_key(const std::string& key) {
    // Splits at the first ':', so "-3:12" gives (-3, 12) and an empty side such as ":5" is
    // refused.
    const auto split_point = key.find(':');
    int x = 0;
    int y = 0;
    const char* begin = key.data();
    if (split_point == std::string::npos || !parse_int(begin, begin + split_point, x) ||
        !parse_int(begin + split_point + 1, begin + key.size(), y))
        throw Malformed("the key " + json(key).dump() + " is not two integers joined by ':'");
    return Coordinates(x, y);
}

// The first 256 characters of a chunk string, each U+0000..U+00FF, as the square bytes.
// The JSON parser has checked the UTF-8 already.
void decode_chunk(const std::string& key, const std::string& text, Chunk& chunk) {
    auto* out = reinterpret_cast<uint8_t*>(chunk.chunk.data());
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    const auto* end = in + text.size();
    int count = 0;
    // Stops after 256 characters, so any text past them is not checked.
    while (count < CHUNK_BYTES_SIZE && in != end) {
        const uint8_t lead = *in++;
        if (lead < 0x80) {
            out[count++] = lead;
        } else if ((lead == 0xC2 || lead == 0xC3) && in != end) {
            // Two-byte UTF-8 with lead C2 or C3 covers U+0080..U+00FF: C3 A9 gives (0x03 << 6) |
            // 0x29 = 0xE9.
            out[count++] = static_cast<uint8_t>(((lead & 0x1F) << 6) | (*in++ & 0x3F));
        } else {
            throw Malformed("the chunk " + json(key).dump() + " holds a character above U+00FF");
        }
    }
    if (count < CHUNK_BYTES_SIZE)
        throw Malformed("the chunk " + json(key).dump() + " holds " + std::to_string(count) +
                        " characters instead of 256");
}

void check_version_is_integer(const json& version) {
    if (!version.is_number()) throw Malformed("\"version\" is not a number");
    // A float such as 2.0 passes as a whole number; 2.5, infinity and NaN are refused.
    if (version.is_number_float()) {
        const double value = version.get<double>();
        if (!std::isfinite(value) || std::floor(value) != value) throw Malformed("\"version\" is not an integer");
    }
}

// The version as an integer, the way it was meant.
std::string version_text(const json& version) {
    // Below 1e18 the value fits a long long, so 3.0 is shown as "3"; larger values are shown as
    // JSON writes them.
    if (version.is_number_float() && std::fabs(version.get<double>()) < 1e18)
        return std::to_string(static_cast<long long>(version.get<double>()));
    return version.dump();
}

}  // namespace

std::optional<Game> Loader::loadGameDocument(const std::string& filename) {
    try {
        std::string text;
        if (!read_whole_file(filename, text)) {
            BOOST_LOG_TRIVIAL(error) << "[Loader] Unable to open savegame, does '" << filename << "' exist?";
            return std::nullopt;
        }

        json document;
        try {
            document = json::parse(text);
        } catch (const json::parse_error& e) {
            throw Malformed(std::string("not valid JSON: ") + e.what());
        }
        if (!document.is_object()) throw Malformed("the top level is not a JSON object");

        const auto version = document.find("version");
        if (version == document.end()) throw Malformed("there is no \"version\"");
        check_version_is_integer(*version);
        if (*version != YV_FORMAT_VERSION) {
            BOOST_LOG_TRIVIAL(error) << "[Loader] Save game uses YV_FORMAT_VERSION " << version_text(*version)
                                     << ", instead of required " << YV_FORMAT_VERSION;
            return std::nullopt;
        }

        const auto chunk_map = document.find("chunks");
        // A save without "chunks" loads as a board with no chunks.
        ChunkList chunks = chunk_map == document.end() ? ChunkList() : json_to_chunks(*chunk_map);
        // The generated chunk of a default board goes: only the file's chunks remain.
        Board board;
        board.chunks = std::move(chunks);

        BOOST_LOG_TRIVIAL(info) << "[Loader] Successfully loaded savegame '" << filename << "'!";
        return Game(std::move(board));
    } catch (const Malformed& e) {
        BOOST_LOG_TRIVIAL(error) << "[Loader] Malformed savegame '" << filename << "': " << e.what();
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(error) << "[Loader] Unable to load savegame '" << filename << "': " << e.what();
    }
    return std::nullopt;
}

ChunkList Loader::json_to_chunks(const json& chunk_map) {
    if (!chunk_map.is_object()) throw Malformed("\"chunks\" is not an object");
    ChunkList chunks;
    chunks.reserve(chunk_map.size());
    // Members come in ascending key order; a later key naming the same chunk wins.
    for (const auto& [key, value] : chunk_map.get_ref<const json::object_t&>()) {
        const Coordinates coordinates = parse_key(key);
        if (!value.is_string()) throw Malformed("the chunk " + json(key).dump() + " is not a string");
        Chunk chunk;
        decode_chunk(key, value.get_ref<const std::string&>(), chunk);
        // The key is parsed before the value's type is checked, so a bad key is reported first.
        chunks.insert_or_assign(coordinates, chunk);
    }
    return chunks;
}

}  // namespace yv
