#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "Chunk.h"
#include "ScoreTable.h"
#include "Coordinates.h"

namespace yv {

// The save file a journal follows, known by its content: its size and two checksums of its
// bytes (CRC-32 and Adler-32), so that a touched save, or one copied back from a backup,
// is still the same snapshot. Journals of the first format named their save by size and
// modification time instead (`by_mtime`). No size: a new board that was never saved.
struct SnapshotId {
    int64_t size = -1;
    uint64_t checksum = 0;  // CRC-32 << 32 | Adler-32; the modification time in ns when by_mtime
    bool by_mtime = false;

    bool operator==(const SnapshotId&) const = default;
    bool is_new_board() const { return size == -1; }
    std::string describe() const;
};

// What the header of the next journal names while the save it will follow is still being
// written: no snapshot at all.
inline constexpr SnapshotId UNFINISHED_SNAPSHOT{-2, 0, false};

// The identity of bytes as they are written or read.
class ContentChecksum {
public:
    ContentChecksum();
    void add(const char* data, size_t n);
    SnapshotId id() const;

private:
    int64_t size = 0;
    uint32_t crc;
    uint32_t adler;
};

// The content identity of the file at `path`, read in blocks; no value when it cannot be
// opened (or is a symbolic link); throws JournalError when a read fails.
std::optional<SnapshotId> content_id_of_file(const std::string& path);
// Size and modification time (what journals of the first format named); no value when
// there is no such regular file.
std::optional<SnapshotId> mtime_id_of_file(const std::string& path);

// A journal file: a header naming the snapshot, then records of one fixed size, so that a
// damaged record costs only itself. All numbers little-endian.
//   header: "yvjrnl02", size (i64), checksum (u64), CRC-32 of the 24 bytes before it
//           ("yvjrnl01": size, modification time in ns)
//   chunk:  chunk x (i32), chunk y (i32), the 256 square bytes, CRC-32 of the 264 before
//   score:  i32 minimum (no chunk has that x), 1 (i32), squares opened (i64), mines hit
//           (i64), name length (u8), the name, zeros to byte 216 of the 256; chunks cleared,
//           right flags, seconds played (i64 each), whether a place follows (u8), its x
//           and y (i32 each), zeros to 256 bytes (a name past 199 bytes has zeros from
//           its end on instead), CRC-32 of the 264 before
constexpr size_t JOURNAL_HEADER_SIZE = 28;
constexpr size_t JOURNAL_RECORD_SIZE = 8 + CHUNK_BYTES_SIZE + 4;

std::string encode_journal_header(const SnapshotId& snapshot);
void append_journal_record(std::string& out, const Coordinates& at, const Chunk& chunk);
// A name's whole score, so that the last record of a name holds its value.
void append_score_record(std::string& out, const std::string& name, const Score& score);

struct JournalRecord {
    enum class Kind { chunk, score } kind = Kind::chunk;
    Coordinates at;
    Chunk chunk;
    std::string name;
    Score score;
};

// What reading a journal found.
struct JournalScan {
    std::optional<SnapshotId> snapshot;  // none when the header is missing or damaged
    size_t records = 0;                  // intact records, handed on in file order
    size_t damaged = 0;                  // whole records that failed their checksum, skipped
    size_t torn_bytes = 0;               // a partial record at the end
    size_t total_bytes = 0;
};

// A journal that exists but cannot be read: the reason, with the file's name.
class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a journal block by block, handing each intact record to `on_record` (when given)
// and skipping damaged ones; memory stays bounded by one block. No value when there is no
// such file or it is a symbolic link (never followed); throws JournalError on a read error.
std::optional<JournalScan> scan_journal(const std::string& path,
                                        const std::function<void(const JournalRecord&)>& on_record = {});
// Only the header's snapshot; same failures.
std::optional<JournalScan> read_journal_header(const std::string& path);

}  // namespace yv
