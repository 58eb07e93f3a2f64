// Loader::loadGame: the save file streamed through the JSON library's SAX interface. Its
// result and messages are those of parsing the whole file into one document first: a
// syntax error anywhere wins, then the checks run in the order a document's are made
// (top level, version, "chunks", then the members by ascending key), and of repeated
// keys the last counts, as in a parsed document.
#include "StreamLoader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <istream>
#include <map>
#include <stdexcept>
#include <streambuf>
#include <unordered_map>
#include <vector>

#include "SaveFormat.h"

namespace yv {

using json = nlohmann::json;

namespace {

// A descriptor read in large blocks; the parser takes the characters straight from the
// buffer. A failed read is a malformed file.
class FileBuffer : public std::streambuf {
public:
    explicit FileBuffer(int fd) : fd(fd), buffer(1 << 20) {}

protected:
    int_type underflow() override {
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw MalformedSave(std::string("cannot be read: ") + std::strerror(errno));
            if (n == 0) return traits_type::eof();
            setg(buffer.data(), buffer.data(), buffer.data() + n);
            return traits_type::to_int_type(buffer[0]);
        }
    }

private:
    int fd;
    std::vector<char> buffer;
};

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

// Builds the chunk list as the events arrive; whatever is wrong is kept for the end.
class SaveHandler : public json::json_sax_t {
public:
    ChunkList chunks;
    bool top_is_object = false;
    std::optional<json> version;  // the last "version"; an object or array as an empty object
    bool chunks_seen = false;
    bool chunks_is_object = false;
    // Members that fail, by key: the first in key order is the one reported.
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
        // error, which a parsed document reports as a failed load.
        if (dynamic_cast<const json::parse_error*>(&e)) throw MalformedSave(std::string("not valid JSON: ") + e.what());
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
        Coordinates at;
        Chunk chunk;
        if (auto error = read_chunk_member(key, text, at, chunk)) {
            member_errors[key] = *error;
            return;
        }
        if (!member_errors.empty()) member_errors.erase(key);
        // Two keys naming one chunk ("1:2", "01:2"): the later in key order wins, as it
        // does when the members are read from a document in that order.
        const auto [it, added] = chunks.try_emplace(at, chunk);
        if (!added) {
            auto nc = noncanonical.find(at);
            const std::string existing = nc != noncanonical.end() ? nc->second : canonical_key(at);
            if (key < existing) return;
            it->second = chunk;
        }
        if (!is_canonical(key, at))
            noncanonical[at] = key;
        else if (!noncanonical.empty())
            noncanonical.erase(at);
    }

    int depth = 0;
    std::string top_key;
    std::string member_key;
    bool in_chunks = false;
    // The keys of chunks not written the usual way; rare, so kept aside.
    std::unordered_map<Coordinates, std::string, int_pair_hash<Coordinates>> noncanonical;
};

}  // namespace

std::optional<Game> Loader::loadGame(const std::string& filename) {
    return load_save_file(filename, [](int fd) -> std::optional<ChunkList> {
        SaveHandler handler;
        // The fewest chunks a file of this size can hold (every square escaped as \u00XX):
        // room for them up front spares the map most of its rehashes as it grows.
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_size > 0)
            handler.chunks.reserve(static_cast<size_t>(info.st_size) / (CHUNK_BYTES_SIZE * 6 + 32));
        FileBuffer buffer(fd);
        std::istream in(&buffer);
        json::sax_parse(in, &handler);
        if (!handler.top_is_object) throw MalformedSave("the top level is not a JSON object");
        if (!is_current_version(handler.version ? &*handler.version : nullptr)) return std::nullopt;
        if (handler.chunks_seen && !handler.chunks_is_object) throw MalformedSave("\"chunks\" is not an object");
        if (!handler.member_errors.empty()) throw MalformedSave(handler.member_errors.begin()->second);
        return std::move(handler.chunks);
    });
}

}  // namespace yv
