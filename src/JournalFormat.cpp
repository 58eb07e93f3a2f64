/*
 * Encodes and reads the on-disk journal format. A file opens with a header: the magic, a
 * snapshot's size and modification time in nanoseconds, and a CRC-32 of those 24 bytes. Fixed-size
 * records follow, each holding chunk coordinates, the chunk's serialized bytes and a CRC-32 of
 * both; all integers are little-endian. Reading stops at the first record that is short or fails
 * its CRC, and `good_bytes` marks where valid data ends.
 */
#include "yv/JournalFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include <zlib.h>

namespace yv {

namespace {

constexpr char MAGIC[8] = {'y', 'v', 'j', 'r', 'n', 'l', '0', '1'};

// The common CRC-32; zlib's works on several bytes a step, where a byte-wise table costs
// a few percent of a busy server's time (one record per changed chunk).
uint32_t crc32_of(const char* data, size_t n) {
    return static_cast<uint32_t>(::crc32_z(0, reinterpret_cast<const Bytef*>(data), n));
}

// Writes `value` little-endian: 0x01020304 as uint32_t appends 04 03 02 01, and signed values go
// through their unsigned type, so -1 as int32_t becomes FF FF FF FF.
template <typename T>
void put(std::string& out, T value) {
    auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

// Reverses put; each byte passes through uint8_t so bytes above 0x7F do not sign-extend.
template <typename T>
T get(const char* in) {
    std::make_unsigned_t<T> bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        bits |= static_cast<std::make_unsigned_t<T>>(static_cast<uint8_t>(in[i])) << (8 * i);
    return static_cast<T>(bits);
}

// Returns false only if the file cannot be opened; a read error leaves in `text` the bytes read
// before it.
bool read_all(const std::string& path, std::string& text, size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char block[1 << 16];
    while (text.size() < limit) {
        // Each read asks for at most what remains of `limit`, so `text` never grows past it.
        const ssize_t n = ::read(fd, block, std::min(sizeof(block), limit - text.size()));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(block, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// Accepts only text at least a header long with the magic and a matching CRC; anything else gives
// no snapshot.
std::optional<SnapshotId> parse_header(const std::string& text) {
    if (text.size() < JOURNAL_HEADER_SIZE || std::memcmp(text.data(), MAGIC, sizeof(MAGIC)) != 0)
        return std::nullopt;
    if (crc32_of(text.data(), 24) != get<uint32_t>(text.data() + 24)) return std::nullopt;
    return SnapshotId{get<int64_t>(text.data() + 8), get<int64_t>(text.data() + 16)};
}

}  // namespace

// A 4096-byte file modified at 5 s and 7 ns gives {4096, 5000000007}.
std::optional<SnapshotId> SnapshotId::of_file(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return SnapshotId{static_cast<int64_t>(info.st_size),
                      static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::string SnapshotId::describe() const {
    if (is_new_board()) return "a new board";
    std::ostringstream out;
    out << "a save of " << size << " bytes modified at " << mtime_ns / 1000000000 << "." << mtime_ns % 1000000000;
    return out.str();
}

// Magic, then size and mtime, then a CRC of those 24 bytes, 28 bytes in all.
std::string encode_journal_header(const SnapshotId& snapshot) {
    std::string out(MAGIC, sizeof(MAGIC));
    put<int64_t>(out, snapshot.size);
    put<int64_t>(out, snapshot.mtime_ns);
    put<uint32_t>(out, crc32_of(out.data(), out.size()));
    return out;
}

void append_journal_record(std::string& out, const Coordinates& at, const Chunk& chunk) {
    const size_t start = out.size();
    put<int32_t>(out, at.x());
    put<int32_t>(out, at.y());
    // Grows `out` so the chunk serializes straight into place after the coordinates.
    out.resize(start + 8 + CHUNK_BYTES_SIZE);
    chunk.serialize_into(out.data() + start + 8);
    put<uint32_t>(out, crc32_of(out.data() + start, 8 + CHUNK_BYTES_SIZE));
}

std::optional<JournalContents> read_journal(const std::string& path) {
    std::string text;
    if (!read_all(path, text, SIZE_MAX)) return std::nullopt;
    JournalContents contents;
    contents.total_bytes = text.size();
    contents.snapshot = parse_header(text);
    // A missing or damaged header returns `total_bytes` with no snapshot and no records.
    if (!contents.snapshot) return contents;
    size_t at = JOURNAL_HEADER_SIZE;
    // A trailing partial record fails this size test and is left out.
    for (; at + JOURNAL_RECORD_SIZE <= text.size(); at += JOURNAL_RECORD_SIZE) {
        const char* record = text.data() + at;
        if (crc32_of(record, 8 + CHUNK_BYTES_SIZE) != get<uint32_t>(record + 8 + CHUNK_BYTES_SIZE)) break;
        JournalRecord& r = contents.records.emplace_back();
        r.at = Coordinates(get<int32_t>(record), get<int32_t>(record + 4));
        r.chunk.deserialize(record + 8);
    }
    // Offset just past the last good record, or the end of the header if there is none.
    contents.good_bytes = at;
    return contents;
}

std::optional<SnapshotId> read_journal_snapshot(const std::string& path) {
    std::string text;
    // Only the header's bytes are read.
    if (!read_all(path, text, JOURNAL_HEADER_SIZE)) return std::nullopt;
    return parse_header(text);
}

}  // namespace yv
