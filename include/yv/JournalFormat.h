#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "yv/Chunk.h"
#include "yv/Typedefs.h"

namespace yv {

// The save file a journal follows, told apart by its size and modification time (a save
// always replaces the whole file, so a new save changes both). No size: a new board that
// was never saved.
struct SnapshotId {
    int64_t size = -1;
    int64_t mtime_ns = 0;

    bool operator==(const SnapshotId&) const = default;
    bool is_new_board() const { return size < 0; }
    // The file's identity, or no value when it cannot be read.
    static std::optional<SnapshotId> of_file(const std::string& path);
    std::string describe() const;
};

// What the header of the next journal names while the save it will follow is still being
// written: no snapshot at all. One left behind by a crash is removed at the next start.
inline constexpr SnapshotId UNFINISHED_SNAPSHOT{-2, 0};

// A journal file: a header naming the snapshot, then one record per changed chunk. All
// numbers little-endian.
//   header: "yvjrnl01", size (i64), mtime in ns (i64), CRC-32 of the 24 bytes before it
//   record: chunk x (i32), chunk y (i32), the 256 square bytes, CRC-32 of the 264 before
constexpr size_t JOURNAL_HEADER_SIZE = 28;
constexpr size_t JOURNAL_RECORD_SIZE = 8 + CHUNK_BYTES_SIZE + 4;

std::string encode_journal_header(const SnapshotId& snapshot);
void append_journal_record(std::string& out, const Coordinates& at, const Chunk& chunk);

struct JournalRecord {
    Coordinates at;
    Chunk chunk;
};

// What a journal file holds: its snapshot (none when the header is missing or damaged)
// and the records up to the first one that is torn or fails its checksum.
struct JournalContents {
    std::optional<SnapshotId> snapshot;
    std::vector<JournalRecord> records;
    size_t good_bytes = 0;   // header and intact records
    size_t total_bytes = 0;
};

// Reads a journal; no value when the file cannot be opened.
std::optional<JournalContents> read_journal(const std::string& path);
// Only the header's snapshot (cheap for a large journal).
std::optional<SnapshotId> read_journal_snapshot(const std::string& path);

}  // namespace yv
