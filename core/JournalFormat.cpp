/*
 * Reads and writes the journal that follows a save file: a 28-byte header naming the save's
 * snapshot, then fixed-size records of changed chunks and of players' scores, each guarded by its
 * own CRC-32. Writers build bytes in a caller's string with encode_journal_header and the two
 * append functions. scan_journal checks the header with parse_header, then hands each record that
 * parse_record accepts to a callback. The snapshot is either a content identity (size, CRC-32 and
 * Adler-32, from ContentChecksum or content_id_of_file) or, under the older magic, size and
 * modification time from mtime_id_of_file.
 */
#include "JournalFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sstream>
#include <vector>

#include <zlib.h>

namespace yv {

namespace {

constexpr char MAGIC[8] = {'y', 'v', 'j', 'r', 'n', 'l', '0', '2'};
// The older magic; a header carrying it has its checksum field read as a modification time in
// nanoseconds.
constexpr char MAGIC_BY_MTIME[8] = {'y', 'v', 'j', 'r', 'n', 'l', '0', '1'};
constexpr int32_t SCORE_MARK = INT32_MIN;
constexpr int32_t SCORE_KIND = 1;
// The part of a record the trailing CRC-32 covers: x and y, then the 256 square bytes, so a whole
// record is this plus 4.
constexpr size_t BODY_SIZE = 8 + CHUNK_BYTES_SIZE;
// A whole number of records, so a record never straddles two blocks; scan_journal relies on this.
constexpr size_t READ_BLOCK = JOURNAL_RECORD_SIZE * 256;
// A score record's other counts and place sit at the end of its body, after the room a
// name may take; a record without them has zeros there, as records had before them.
constexpr size_t STATS_AT = 216;
// 216 + 24 = 240: the place's flag byte, then x and y, ending at byte 249 of the 256.
constexpr size_t PLACE_AT = STATS_AT + 24;
// The name starts at body byte 17 (two i64 counts and the length byte), so a name of at most 216 -
// 17 = 199 bytes ends before the counts.
constexpr size_t MAX_NAME_WITH_STATS = STATS_AT - 17;

// The common CRC-32; zlib's works on several bytes a step, where a byte-wise table costs
// a few percent of a busy server's time (one record per changed chunk).
uint32_t crc32_of(const char* data, size_t n) {
    return static_cast<uint32_t>(::crc32_z(0, reinterpret_cast<const Bytef*>(data), n));
}

template <typename T>
void put(std::string& out, T value) {
    // Shifting the unsigned form keeps negatives defined; put<int32_t>(out, -2) appends FE FF FF
    // FF.
    auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

template <typename T>
T get(const char* in) {
    std::make_unsigned_t<T> bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        bits |= static_cast<std::make_unsigned_t<T>>(static_cast<uint8_t>(in[i])) << (8 * i);
    return static_cast<T>(bits);
}

std::optional<SnapshotId> parse_header(const char* text, size_t n) {
    // A file shorter than 28 bytes, such as an empty one, has no snapshot.
    if (n < JOURNAL_HEADER_SIZE) return std::nullopt;
    const bool by_mtime = std::memcmp(text, MAGIC_BY_MTIME, sizeof(MAGIC)) == 0;
    if (!by_mtime && std::memcmp(text, MAGIC, sizeof(MAGIC)) != 0) return std::nullopt;
    // The CRC covers the magic, size and checksum (bytes 0..23) and sits at bytes 24..27.
    if (crc32_of(text, 24) != get<uint32_t>(text + 24)) return std::nullopt;
    SnapshotId id{get<int64_t>(text + 8), get<uint64_t>(text + 16), by_mtime};
    // A new board and an unfinished save are the same in both formats.
    if (id.size < 0) id.by_mtime = false;
    return id;
}

// The CRC is checked before any field is trusted. Only the fields of record.kind are set here; the
// others keep what an earlier call left, since scan_journal reuses one record.
bool parse_record(const char* in, JournalRecord& record) {
    if (crc32_of(in, BODY_SIZE) != get<uint32_t>(in + BODY_SIZE)) return false;
    const int32_t x = get<int32_t>(in);
    const int32_t y = get<int32_t>(in + 4);
    if (x != SCORE_MARK) {
        record.kind = JournalRecord::Kind::chunk;
        record.at = Coordinates(x, y);
        record.chunk.deserialize(in + 8);
        return true;
    }
    // A score mark with any kind but 1 is refused like a damaged record.
    if (y != SCORE_KIND) return false;
    const char* body = in + 8;
    const size_t length = static_cast<uint8_t>(body[16]);
    // 239 = 256 - 17, the most room a name has; a larger length byte cannot come from
    // append_score_record.
    if (length > CHUNK_BYTES_SIZE - 17) return false;
    record.kind = JournalRecord::Kind::score;
    record.score = Score{get<int64_t>(body), get<int64_t>(body + 8)};
    // Only a name of at most 199 bytes leaves room for the counts; a longer name's bytes fill that
    // area, so nothing is read there.
    if (length <= MAX_NAME_WITH_STATS) {
        record.score.chunks_cleared = get<int64_t>(body + STATS_AT);
        record.score.right_flags = get<int64_t>(body + STATS_AT + 8);
        record.score.seconds_played = get<int64_t>(body + STATS_AT + 16);
        // A zero flag (also what older records hold) means no place.
        if (body[PLACE_AT] != 0)
            record.score.place = Place{get<int32_t>(body + PLACE_AT + 1), get<int32_t>(body + PLACE_AT + 5)};
    }
    record.name.assign(body + 17, length);
    return true;
}

// A descriptor of a file that must not be a symbolic link; -1 when there is none to read.
int open_for_reading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // ENOENT and ELOOP (a symbolic link under O_NOFOLLOW) both return -1, so callers treat a link
    // like a missing file.
    if (fd >= 0 || errno == ENOENT || errno == ELOOP) return fd;
    throw JournalError("Unable to read '" + path + "': " + std::strerror(errno));
}

// Reads up to `n` bytes, fewer only at the end of the file.
size_t read_fully(int fd, char* out, size_t n, const std::string& path) {
    size_t got = 0;
    // read may return fewer bytes than asked; looping makes a short result mean only end of file.
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r == 0) break;
        // The descriptor is closed before throwing, so callers need not close it on this path.
        if (r < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            throw JournalError("Unable to read '" + path + "': " + std::strerror(error));
        }
        got += static_cast<size_t>(r);
    }
    return got;
}

}  // namespace

std::string SnapshotId::describe() const {
    if (is_new_board()) return "a new board";
    if (size == UNFINISHED_SNAPSHOT.size) return "a save that never finished";
    std::ostringstream out;
    out << "a save of " << size << " bytes ";
    if (by_mtime)
        out << "modified at " << checksum / 1000000000 << "." << checksum % 1000000000;
    else
        out << "with checksum " << std::hex << checksum;
    return out.str();
}

ContentChecksum::ContentChecksum()
    : crc(static_cast<uint32_t>(::crc32_z(0, nullptr, 0))), adler(static_cast<uint32_t>(::adler32_z(0, nullptr, 0))) {}

void ContentChecksum::add(const char* data, size_t n) {
    const auto* bytes = reinterpret_cast<const Bytef*>(data);
    crc = static_cast<uint32_t>(::crc32_z(crc, bytes, n));
    adler = static_cast<uint32_t>(::adler32_z(adler, bytes, n));
    size += static_cast<int64_t>(n);
}

SnapshotId ContentChecksum::id() const {
    // CRC-32 in the high 32 bits, Adler-32 in the low, matching the layout SnapshotId documents.
    return SnapshotId{size, static_cast<uint64_t>(crc) << 32 | adler, false};
}

std::optional<SnapshotId> content_id_of_file(const std::string& path) {
    const int fd = open_for_reading(path);
    if (fd < 0) return std::nullopt;
    ContentChecksum sum;
    std::vector<char> block(1 << 20);
    for (;;) {
        const size_t n = read_fully(fd, block.data(), block.size(), path);
        sum.add(block.data(), n);
        // A short read means the end; a file of exactly 1 MiB takes one more read of 0 bytes,
        // which adds nothing.
        if (n < block.size()) break;
    }
    ::close(fd);
    return sum.id();
}

std::optional<SnapshotId> mtime_id_of_file(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, unlike open_for_reading.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return SnapshotId{static_cast<int64_t>(info.st_size),
                      static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000 + static_cast<uint64_t>(info.st_mtim.tv_nsec),
                      true};
}

std::string encode_journal_header(const SnapshotId& snapshot) {
    // 8 bytes of magic, 8 of size, 8 of checksum, then 4 of CRC: 28 bytes, JOURNAL_HEADER_SIZE.
    std::string out(snapshot.by_mtime ? MAGIC_BY_MTIME : MAGIC, sizeof(MAGIC));
    put<int64_t>(out, snapshot.size);
    put<uint64_t>(out, snapshot.checksum);
    put<uint32_t>(out, crc32_of(out.data(), out.size()));
    return out;
}

void append_journal_record(std::string& out, const Coordinates& at, const Chunk& chunk) {
    const size_t start = out.size();
    put<int32_t>(out, at.x());
    put<int32_t>(out, at.y());
    // Zero-fills the 256 square bytes so serialize_into writes into bytes the string already owns.
    out.resize(start + BODY_SIZE);
    chunk.serialize_into(out.data() + start + 8);
    put<uint32_t>(out, crc32_of(out.data() + start, BODY_SIZE));
}

void append_score_record(std::string& out, const std::string& name, const Score& score) {
    const size_t start = out.size();
    put<int32_t>(out, SCORE_MARK);
    put<int32_t>(out, SCORE_KIND);
    put<int64_t>(out, score.squares_opened);
    put<int64_t>(out, score.mines_hit);
    // The length must fit the one-byte length field and the 239 bytes of room; a longer name is
    // cut to 239 bytes.
    const size_t length = std::min<size_t>(name.size(), CHUNK_BYTES_SIZE - 17);
    out.push_back(static_cast<char>(length));
    out.append(name, 0, length);
    if (length <= MAX_NAME_WITH_STATS) {
        // The +8 skips the mark and kind before the body. With a 10-byte name, bytes 27..215 of
        // the body become zeros and the counts start at 216.
        out.resize(start + 8 + STATS_AT, '\0');
        put<int64_t>(out, score.chunks_cleared);
        put<int64_t>(out, score.right_flags);
        put<int64_t>(out, score.seconds_played);
        out.push_back(score.place ? 1 : 0);
        put<int32_t>(out, score.place ? score.place->x : 0);
        put<int32_t>(out, score.place ? score.place->y : 0);
    }
    // Pads to 264 bytes whether or not the counts were written; a 220-byte name is followed
    // directly by zeros.
    out.resize(start + BODY_SIZE, '\0');
    put<uint32_t>(out, crc32_of(out.data() + start, BODY_SIZE));
}

std::optional<JournalScan> scan_journal(const std::string& path,
                                        const std::function<void(const JournalRecord&)>& on_record) {
    const int fd = open_for_reading(path);
    if (fd < 0) return std::nullopt;
    JournalScan scan;
    char header[JOURNAL_HEADER_SIZE];
    const size_t got = read_fully(fd, header, sizeof(header), path);
    scan.total_bytes = got;
    scan.snapshot = parse_header(header, got);
    // With a damaged header, total_bytes stays at the bytes read so far (at most 28); without a
    // callback, a good header takes the file's size instead.
    if (!scan.snapshot || !on_record) {
        if (scan.snapshot) {
            struct stat info {};
            if (::fstat(fd, &info) == 0) scan.total_bytes = static_cast<size_t>(info.st_size);
        }
        ::close(fd);
        return scan;
    }
    std::vector<char> block(READ_BLOCK);
    JournalRecord record;
    for (;;) {
        const size_t n = read_fully(fd, block.data(), block.size(), path);
        scan.total_bytes += n;
        size_t at = 0;
        // Records sit at multiples of 268 within the block; a failing one is counted and skipped,
        // and the next starts right after it.
        for (; at + JOURNAL_RECORD_SIZE <= n; at += JOURNAL_RECORD_SIZE) {
            if (!parse_record(block.data() + at, record)) {
                ++scan.damaged;
                continue;
            }
            ++scan.records;
            on_record(record);
        }
        // The block is a whole number of records, so only the file's end leaves a part.
        if (n < block.size()) {
            scan.torn_bytes = n - at;
            break;
        }
    }
    ::close(fd);
    return scan;
}

std::optional<JournalScan> read_journal_header(const std::string& path) {
    // An empty callback stops scan_journal right after the header.
    return scan_journal(path, {});
}

}  // namespace yv
