// Loader::loadGame: the save file streamed through the JSON library's SAX interface. Its
// result and messages are those of loading the whole document (Loader.cpp): a syntax
// error anywhere wins, then the checks run in the order the document load makes them
// (top level, version, "chunks", then the members by ascending key), and of repeated
// keys the last counts, as in a parsed document.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <istream>
#include <streambuf>
#include <map>
#include <memory>
#include <stdexcept>

#include "Logging.h"
#include "SaveLoad.h"

namespace yv {

namespace {

class Malformed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A descriptor read in large blocks; the parser takes the characters straight from the
// buffer. A failed read is a malformed file, as it is for the document load.
class FileBuffer : public std::streambuf {
public:
    explicit FileBuffer(int fd) : fd(fd), buffer(1 << 20) {}

protected:
    int_type underflow() override {
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw Malformed(std::string("cannot be read: ") + std::strerror(errno));
            if (n == 0) return traits_type::eof();
            setg(buffer.data(), buffer.data(), buffer.data() + n);
            return traits_type::to_int_type(buffer[0]);
        }
    }

private:
    int fd;
    std::vector<char> buffer;
};

bool parse_int(const char* first, const char* last, int& value) {
    if (first == last) return false;
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last;
}

std::optional<Coordinates> parse_key(const std::string& key) {
    const auto split_point = key.find(':');
    int x = 0;
    int y = 0;
    const char* begin = key.data();
    if (split_point == std::string::npos || !parse_int(begin, begin + split_point, x) ||
        !parse_int(begin + split_point + 1, begin + key.size(), y))
        return std::nullopt;
    return Coordinates(x, y);
}

std::string canonical_key(const Coordinates& c) {
    return std::to_string(c.x()) + ":" + std::to_string(c.y());
}

// Whether `key` is written the way a save writes the key of `c`.
bool is_canonical(const std::string& key, const Coordinates& c) {
    char text[24];
    char* end = std::to_chars(text, text + 11, c.x()).ptr;
    *end++ = ':';
    end = std::to_chars(end, end + 11, c.y()).ptr;
    return key.size() == static_cast<size_t>(end - text) && std::memcmp(key.data(), text, key.size()) == 0;
}

// The chunk's bytes, or what is wrong with the string.
std::optional<std::string> decode_chunk(const std::string& key, const std::string& text, Chunk& chunk) {
    auto* out = reinterpret_cast<uint8_t*>(chunk.chunk.data());
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    const auto* end = in + text.size();
    int count = 0;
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
    if (count < CHUNK_BYTES_SIZE)
        return "the chunk " + json(key).dump() + " holds " + std::to_string(count) + " characters instead of 256";
    return std::nullopt;
}

// Builds the chunk list as the events arrive; whatever is wrong is kept for the end.
class SaveHandler : public json::json_sax_t {
public:
    ChunkList chunks;
    bool top_is_object = false;
    std::optional<json> version;  // the last "version"; an object or array as an empty object
    bool chunks_seen = false;
    bool chunks_is_object = false;
    // Members that fail, by key: the document load reports the first in key order.
    std::map<std::string, std::string> member_errors;

    bool null() override { return scalar(json()); }
    bool boolean(bool v) override { return scalar(json(v)); }
    bool number_integer(number_integer_t v) override { return scalar(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
    bool string(string_t& v) override {
        if (depth == 2 && in_chunks) {
            chunk_member(&v);
            return true;
        }
        return scalar(json());
    }
    bool binary(binary_t&) override { return scalar(json()); }

    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (depth == 1) {
            top_key = k;
        } else if (depth == 2 && in_chunks) {
            member_key = k;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const json::exception& e) override {
        // A syntax error; a number too large for a double comes as another kind of
        // error, and the document load reports that one as a failed load.
        if (dynamic_cast<const json::parse_error*>(&e)) throw Malformed(std::string("not valid JSON: ") + e.what());
        throw std::runtime_error(e.what());
    }

private:
    // A value that is not an object or an array, at the depth it is found.
    bool scalar(json value) {
        if (depth == 1) {
            top_value(false);
            if (top_key == "version") version = std::move(value);
        } else if (depth == 2 && in_chunks) {
            chunk_member(nullptr);
        }
        return true;
    }

    bool open(bool object) {
        if (depth == 0) top_is_object = object;
        if (depth == 1) {
            top_value(object);
            if (top_key == "version") version = json::object();
        }
        if (depth == 2 && in_chunks) chunk_member(nullptr);
        ++depth;
        return true;
    }

    bool close() {
        --depth;
        if (depth == 1) in_chunks = false;
        return true;
    }

    // A member of the top-level object starts; a repeated "chunks" replaces the earlier one.
    void top_value(bool object) {
        if (!top_is_object || top_key != "chunks") return;
        chunks_seen = true;
        chunks_is_object = object;
        chunks.clear();
        member_errors.clear();
        noncanonical.clear();
        in_chunks = object;
    }

    // A member of "chunks": its string, or null for a value of another type.
    void chunk_member(string_t* text) {
        const std::string& key = member_key;
        const auto at = parse_key(key);
        if (!at) {
            member_errors[key] = "the key " + json(key).dump() + " is not two integers joined by ':'";
            return;
        }
        if (!text) {
            member_errors[key] = "the chunk " + json(key).dump() + " is not a string";
            return;
        }
        Chunk chunk;
        if (auto error = decode_chunk(key, *text, chunk)) {
            member_errors[key] = *error;
            return;
        }
        if (!member_errors.empty()) member_errors.erase(key);
        // Two keys naming one chunk ("1:2", "01:2"): the later in key order wins, as it
        // does when the members are read from a document in that order.
        const auto [it, added] = chunks.try_emplace(*at, chunk);
        if (!added) {
            auto nc = noncanonical.find(*at);
            const std::string existing = nc != noncanonical.end() ? nc->second : canonical_key(*at);
            if (key < existing) return;
            it->second = chunk;
        }
        if (!is_canonical(key, *at))
            noncanonical[*at] = key;
        else if (!noncanonical.empty())
            noncanonical.erase(*at);
    }

    int depth = 0;
    std::string top_key;
    std::string member_key;
    bool in_chunks = false;
    // The keys of chunks not written the usual way; rare, so kept aside.
    std::unordered_map<Coordinates, std::string, int_pair_hash<Coordinates>> noncanonical;
};

void check_version_is_integer(const json& version) {
    if (!version.is_number()) throw Malformed("\"version\" is not a number");
    if (version.is_number_float()) {
        const double value = version.get<double>();
        if (!std::isfinite(value) || std::floor(value) != value) throw Malformed("\"version\" is not an integer");
    }
}

std::string version_text(const json& version) {
    if (version.is_number_float() && std::fabs(version.get<double>()) < 1e18)
        return std::to_string(static_cast<long long>(version.get<double>()));
    return version.dump();
}

}  // namespace

std::optional<Game> Loader::loadGame(const std::string& filename) {
    const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        BOOST_LOG_TRIVIAL(error) << "[Loader] Unable to open savegame, does '" << filename << "' exist?";
        return std::nullopt;
    }
    try {
        SaveHandler handler;
        // The fewest chunks a file of this size can hold (every square escaped as \u00XX):
        // room for them up front spares the map most of its rehashes as it grows.
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_size > 0)
            handler.chunks.reserve(static_cast<size_t>(info.st_size) / (CHUNK_BYTES_SIZE * 6 + 32));
        {
            const auto closer = std::unique_ptr<const int, void (*)(const int*)>(&fd, [](const int* f) { ::close(*f); });
            FileBuffer buffer(fd);
            std::istream in(&buffer);
            json::sax_parse(in, &handler);
        }
        if (!handler.top_is_object) throw Malformed("the top level is not a JSON object");
        if (!handler.version) throw Malformed("there is no \"version\"");
        check_version_is_integer(*handler.version);
        if (*handler.version != YV_FORMAT_VERSION) {
            BOOST_LOG_TRIVIAL(error) << "[Loader] Save game uses YV_FORMAT_VERSION " << version_text(*handler.version)
                                     << ", instead of required " << YV_FORMAT_VERSION;
            return std::nullopt;
        }
        if (handler.chunks_seen && !handler.chunks_is_object) throw Malformed("\"chunks\" is not an object");
        if (!handler.member_errors.empty()) throw Malformed(handler.member_errors.begin()->second);

        // The generated chunk of a default board goes: only the file's chunks remain.
        Board board;
        board.chunks = std::move(handler.chunks);
        BOOST_LOG_TRIVIAL(info) << "[Loader] Successfully loaded savegame '" << filename << "'!";
        return Game(std::move(board));
    } catch (const Malformed& e) {
        BOOST_LOG_TRIVIAL(error) << "[Loader] Malformed savegame '" << filename << "': " << e.what();
    } catch (const std::exception& e) {
        BOOST_LOG_TRIVIAL(error) << "[Loader] Unable to load savegame '" << filename << "': " << e.what();
    }
    return std::nullopt;
}

}  // namespace yv
