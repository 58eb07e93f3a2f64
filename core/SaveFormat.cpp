/*
 * Checks and decodes the pieces of a save file, and runs a load from opening the file to a
 * finished game. read_chunk_member turns one "x:y" member into coordinates and square bytes, and
 * is_current_version judges "version". load_save_file opens the file, hands the descriptor to the
 * SaveReader, and closes it. It then builds the game from the chunks, turning every failure,
 * thrown or returned, into one error record.
 */
#include "SaveFormat.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>

#include "Logging.h"

namespace yv {

using json = nlohmann::json;

namespace {

bool parse_int(const char* first, const char* last, int& value) {
    // An empty side, as in ":5" or "5:", is no number.
    if (first == last) return false;
    const auto [end, error] = std::from_chars(first, last, value);
    // end == last refuses trailing text: "12a" parses 12 but stops early. from_chars also takes no
    // '+' or spaces.
    return error == std::errc() && end == last;
}

// "x:y" with two decimal ints.
std::optional<Coordinates> parse_key(const std::string& key) {
    const auto split_point = key.find(':');
    int x = 0;
    int y = 0;
    const char* begin = key.data();
    // Only the first ':' splits: "1:2:3" leaves "2:3" for y, which fails.
    if (split_point == std::string::npos || !parse_int(begin, begin + split_point, x) ||
        !parse_int(begin + split_point + 1, begin + key.size(), y))
        return std::nullopt;
    return Coordinates(x, y);
}

// The first 256 characters of a chunk string, each U+0000..U+00FF, as the square bytes;
// or what is wrong with the string. The JSON parser has checked the UTF-8 already.
std::optional<std::string> decode_chunk(const std::string& key, const std::string& text, Chunk& chunk) {
    auto* out = reinterpret_cast<uint8_t*>(chunk.chunk.data());
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    const auto* end = in + text.size();
    int count = 0;
    // Stops after 256 characters; any text beyond them is ignored.
    while (count < CHUNK_BYTES_SIZE && in != end) {
        const uint8_t lead = *in++;
        if (lead < 0x80) {
            out[count++] = lead;
        } else if ((lead == 0xC2 || lead == 0xC3) && in != end) {
            out[count++] = static_cast<uint8_t>(((lead & 0x1F) << 6) | (*in++ & 0x3F));
        } else {
            return "the chunk " + json(key).dump() + " holds a character above U+00FF";
        }
    }
    // A string that runs out early is refused with the count it reached.
    if (count < CHUNK_BYTES_SIZE)
        return "the chunk " + json(key).dump() + " holds " + std::to_string(count) + " characters instead of 256";
    return std::nullopt;
}

void check_version_is_integer(const json& version) {
    if (!version.is_number()) throw MalformedSave("\"version\" is not a number");
    if (version.is_number_float()) {
        const double value = version.get<double>();
        // A float such as 1.0 counts as an integer; 1.5, NaN and infinity do not.
        if (!std::isfinite(value) || std::floor(value) != value) throw MalformedSave("\"version\" is not an integer");
    }
}

// The version as an integer, the way it was meant.
std::string version_text(const json& version) {
    // Below 1e18 the double fits a long long, so 1.0 prints as "1"; larger values are dumped as
    // they are.
    if (version.is_number_float() && std::fabs(version.get<double>()) < 1e18)
        return std::to_string(static_cast<long long>(version.get<double>()));
    return version.dump();
}

}  // namespace

std::optional<std::string> read_chunk_member(const std::string& key, const std::string* text, Coordinates& at,
                                             Chunk& chunk) {
    const auto parsed = parse_key(key);
    if (!parsed) return "the key " + json(key).dump() + " is not two integers joined by ':'";
    if (!text) return "the chunk " + json(key).dump() + " is not a string";
    // `at` is set only once the key parses and the value is a string. `chunk` may be partly filled
    // even when decode_chunk reports an error.
    at = *parsed;
    return decode_chunk(key, *text, chunk);
}

bool is_current_version(const json* version) {
    if (!version) throw MalformedSave("there is no \"version\"");
    check_version_is_integer(*version);
    // The JSON comparison is numeric, so a version written as 1.0 counts as current.
    if (*version == YV_FORMAT_VERSION) return true;
    BOOST_LOG_TRIVIAL(error) << "[Loader] Save game uses YV_FORMAT_VERSION " << version_text(*version)
                             << ", instead of required " << YV_FORMAT_VERSION;
    return false;
}

std::optional<Game> load_save_file(const std::string& filename, const SaveReader& read) {
    const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        BOOST_LOG_TRIVIAL(error) << "[Loader] Unable to open savegame, does '" << filename << "' exist?";
        return std::nullopt;
    }
    try {
        std::optional<ChunkList> chunks;
        {
            // The descriptor is closed when this block ends, whether read returns or throws, and
            // before the game is built.
            const auto closer = std::unique_ptr<const int, void (*)(const int*)>(&fd, [](const int* f) { ::close(*f); });
            chunks = read(fd);
        }
        // A reader that refused the file has written its own error record, so none is added here.
        if (!chunks) return std::nullopt;
        // The generated chunk of a default board goes: only the file's chunks remain.
        Board board;
        board.chunks = std::move(*chunks);
        BOOST_LOG_TRIVIAL(info) << "[Loader] Successfully loaded savegame '" << filename << "'!";
        return Game(std::move(board));
    } catch (const MalformedSave& e) {
        BOOST_LOG_TRIVIAL(error) << "[Loader] Malformed savegame '" << filename << "': " << e.what();
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(error) << "[Loader] Unable to load savegame '" << filename << "': " << e.what();
    }
    return std::nullopt;
}

}  // namespace yv
