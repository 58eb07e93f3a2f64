#include "Saver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "Logging.h"
#include "SaveFiles.h"
#include "SaveFormat.h"
#include "Utils.h"

namespace yv {

namespace {

// How one chunk byte is written inside a JSON string: the escapes of the JSON standard
// below 0x80 (as the JSON library writes them), and the two-byte UTF-8 form of the
// character U+0080..U+00FF from 0x80 up.
struct Escape {
    char text[8];
    uint8_t length;
};

constexpr std::array<Escape, 256> make_escapes() {
    std::array<Escape, 256> table{};
    constexpr char hex[] = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
        Escape& e = table[b];
        auto put = [&e](char c) { e.text[e.length++] = c; };
        switch (b) {
            case '\b': put('\\'); put('b'); break;
            case '\t': put('\\'); put('t'); break;
            case '\n': put('\\'); put('n'); break;
            case '\f': put('\\'); put('f'); break;
            case '\r': put('\\'); put('r'); break;
            case '"': put('\\'); put('"'); break;
            case '\\': put('\\'); put('\\'); break;
            default:
                if (b < 0x20) {
                    put('\\'); put('u'); put('0'); put('0');
                    put(hex[b >> 4]); put(hex[b & 15]);
                } else if (b < 0x80) {
                    put(static_cast<char>(b));
                } else {
                    put(static_cast<char>(0xC0 | (b >> 6)));
                    put(static_cast<char>(0x80 | (b & 0x3F)));
                }
        }
    }
    return table;
}

constexpr std::array<Escape, 256> ESCAPES = make_escapes();
constexpr size_t MAX_ESCAPE = 6;

std::string error_text(int error) {
    return std::strerror(error);
}

// The file being written beside the target. Removed again unless it was renamed into
// place or kept, so a failed save leaves nothing behind.
class TempFile {
public:
    TempFile(Disk& disk, std::string path) : disk(disk), path(std::move(path)) {
        // A name of ours: whatever stands there (a link among others) is replaced, not followed.
        ::unlink(this->path.c_str());
        fd = disk.open(this->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    }
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!kept) ::unlink(path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool is_open() const { return fd >= 0; }
    int descriptor() const { return fd; }

    // fsync and close; errno tells why on false.
    bool finish() {
        if (disk.fdatasync(fd) != 0) return false;
        const int result = ::close(fd);
        fd = -1;
        return result == 0;
    }

    bool rename_to(const std::string& target) {
        if (disk.rename(path.c_str(), target.c_str()) != 0) return false;
        kept = true;
        return true;
    }
    void keep() { kept = true; }

private:
    Disk& disk;
    std::string path;
    int fd = -1;
    bool kept = false;
};

// Buffered writes to a descriptor; the first failure sticks and stops further writing.
class Output {
public:
    Output(Disk& disk, int fd) : disk(disk), fd(fd), buffer(1 << 20) {}

    void append(const char* data, size_t n) {
        if (used + n > buffer.size()) flush();
        if (n > buffer.size()) {
            write_all(data, n);
            return;
        }
        std::memcpy(buffer.data() + used, data, n);
        used += n;
    }
    void append(const std::string& s) { append(s.data(), s.size()); }

    void append_chunk_string(const Chunk& chunk) {
        if (used + CHUNK_BYTES_SIZE * MAX_ESCAPE + sizeof(Escape::text) + 2 > buffer.size()) flush();
        char* out = buffer.data() + used;
        *out++ = '"';
        const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.chunk.data());
        for (int i = 0; i < CHUNK_BYTES_SIZE; ++i) {
            // Copies a whole table entry and advances by its length; the buffer keeps
            // room for the overshoot.
            const Escape& e = ESCAPES[bytes[i]];
            std::memcpy(out, e.text, sizeof(e.text));
            out += e.length;
        }
        *out++ = '"';
        used = static_cast<size_t>(out - buffer.data());
    }

    void flush() {
        write_all(buffer.data(), used);
        written += used;
        used = 0;
        // Starts writing out what is written so far, and waits until the step before it is
        // on the disk. The final fsync then has little left to flush (a long fsync stalls
        // every append on the same file system: the server's log and journal among them),
        // and the save never holds more than two steps of dirty pages: past the kernel's
        // dirty limit every process writing a file is made to sleep, the server too.
        if (written - written_out >= WRITEBACK_STEP) {
            ::sync_file_range(fd, static_cast<off_t>(written_out), static_cast<off_t>(written - written_out),
                              SYNC_FILE_RANGE_WRITE);
            ::sync_file_range(fd, static_cast<off_t>(waited_out), static_cast<off_t>(written_out - waited_out),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            waited_out = written_out;
            written_out = written;
        }
    }

    int error() const { return failed; }
    SnapshotId content() const { return checksum.id(); }

private:
    void write_all(const char* data, size_t n) {
        checksum.add(data, n);
        if (failed == 0 && !pwrite_all(disk, fd, {data, n}, static_cast<off_t>(offset))) failed = errno;
        offset += n;
    }

    Disk& disk;
    int fd;
    ContentChecksum checksum;
    size_t offset = 0;
    std::vector<char> buffer;
    size_t used = 0;
    int failed = 0;
    static constexpr size_t WRITEBACK_STEP = 8 << 20;
    size_t written = 0;
    size_t written_out = 0;
    size_t waited_out = 0;
};

// A chunk's key "x:y", held so that keys sort in byte order by comparing three
// big-endian words: the text is zero-padded, and a zero sorts before every key byte
// just as a shorter string sorts before its extensions.
struct Member {
    std::array<uint64_t, 3> order{};
    uint8_t length = 0;
    const Chunk* chunk = nullptr;

    Member(const Coordinates& c, const Chunk* chunk) : chunk(chunk) {
        // At most 11 characters per int, 23 in all.
        char text[sizeof(order)] = {};
        char* end = std::to_chars(text, text + 11, c.x()).ptr;
        *end++ = ':';
        end = std::to_chars(end, end + 11, c.y()).ptr;
        length = static_cast<uint8_t>(end - text);
        for (size_t i = 0; i < order.size(); ++i) {
            uint64_t word = 0;
            for (size_t b = 0; b < 8; ++b) word = word << 8 | static_cast<uint8_t>(text[i * 8 + b]);
            order[i] = word;
        }
    }

    // The key text, back from the words.
    size_t key(char* out) const {
        for (size_t i = 0; i < length; ++i) out[i] = static_cast<char>(order[i / 8] >> (56 - 8 * (i % 8)));
        return length;
    }
};

bool fail(const std::string& filename, const std::string& what, int error) {
    BOOST_LOG_TRIVIAL(error) << "[Saver] Unable to save game to '" << filename << "': " << what << ": "
                             << error_text(error);
    return false;
}

// The whole save file, in the order the JSON library would write it.
void write_board(const Game& game, Output& out) {
    const ChunkList& chunks = game.board.get_chunks();
    std::vector<Member> members;
    members.reserve(chunks.size());
    for (const auto& [coordinates, chunk] : chunks) {
        members.emplace_back(coordinates, &chunk);
        BOOST_LOG_TRIVIAL(debug) << "[Saver] Writing chunk " << coordinates.x() << ":" << coordinates.y()
                                 << " to save file.";
    }
    // The JSON library keeps object members in byte order of their keys.
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.order < b.order; });

    out.append("{", 1);
    if (!members.empty()) {
        out.append("\"chunks\":{", 10);
        bool first = true;
        for (const Member& member : members) {
            char member_start[32];
            size_t n = 0;
            if (!first) member_start[n++] = ',';
            first = false;
            member_start[n++] = '"';
            n += member.key(member_start + n);
            member_start[n++] = '"';
            member_start[n++] = ':';
            out.append(member_start, n);
            out.append_chunk_string(*member.chunk);
        }
        out.append("},", 2);
    }
    out.append("\"version\":" + std::to_string(YV_FORMAT_VERSION) + "}");
    out.flush();
}

}  // namespace

bool Saver::write_snapshot(const Game& game, const std::string& temp, SnapshotId& id, std::string& error, Disk& disk) {
    TempFile file(disk, temp);
    const auto failed = [&error](const std::string& what, int code) {
        error = what + ": " + error_text(code);
        return false;
    };
    if (!file.is_open()) return failed("could not create '" + temp + "'", errno);
    Output out(disk, file.descriptor());
    write_board(game, out);
    if (out.error() != 0) return failed("write failed", out.error());
    if (!file.finish()) return failed("could not sync the file", errno);
    file.keep();
    id = out.content();
    return true;
}

bool Saver::saveGame(const Game& game, const std::string& filename, SnapshotId* id, Disk& disk) {
    TempFile file(disk, temp_file_of(filename, ::getpid()));
    if (!file.is_open()) {
        BOOST_LOG_TRIVIAL(error) << "[Saver] Unable to open game for saving, do you have permissions to open '"
                                 << filename << "'?";
        return false;
    }
    Output out(disk, file.descriptor());
    write_board(game, out);
    if (out.error() != 0) return fail(filename, "write failed", out.error());
    if (!file.finish()) return fail(filename, "could not sync the file", errno);
    if (!file.rename_to(filename)) return fail(filename, "could not replace the file", errno);
    if (const int error = sync_directory_of(disk, filename)) return fail(filename, "could not sync its folder", error);
    if (id) *id = out.content();
    BOOST_LOG_TRIVIAL(info) << "[Saver] Game saved to " << filename;
    return true;
}

bool Saver::save_scores(const ScoreTable& scores, const std::string& filename, Disk& disk) {
    TempFile file(disk, temp_file_of(filename, ::getpid()));
    const auto failed = [&filename](const std::string& what, int error) {
        BOOST_LOG_TRIVIAL(error) << "[Saver] Unable to save the scores to '" << filename << "': " << what << ": "
                                 << error_text(error);
        return false;
    };
    if (!file.is_open()) return failed("could not create the file", errno);
    Output out(disk, file.descriptor());
    out.append(scores.to_json());
    out.flush();
    if (out.error() != 0) return failed("write failed", out.error());
    if (!file.finish()) return failed("could not sync the file", errno);
    if (!file.rename_to(filename)) return failed("could not replace the file", errno);
    if (const int error = sync_directory_of(disk, filename)) return failed("could not sync its folder", error);
    return true;
}

}  // namespace yv
