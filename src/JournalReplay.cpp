/*
 * Rebuilds the board at startup from chunk journals written since the loaded save, then restarts
 * the live journal. It applies the journal beside a game file resumed with -g, then the live
 * journal, then its next journal, each only when its snapshot matches the loaded save, so later
 * records for a chunk overwrite earlier ones. A journal that follows another snapshot is renamed
 * out of the way, next to the kept-aside board of that snapshot when one exists. The replayed
 * coordinates, deduplicated, become the first contents of the restarted journal.
 */
#include "yv/JournalReplay.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "yv/Logging.h"

namespace yv {

namespace {

// Applies one journal; false when it follows another snapshot.
bool apply(const std::string& path, const SnapshotId& snapshot, Board& board, std::vector<Coordinates>& replayed) {
    const auto contents = read_journal(path);
    // An unreadable journal counts the same as one of another snapshot, and nothing of it is
    // applied.
    if (!contents || contents->snapshot != snapshot) return false;
    for (const JournalRecord& record : contents->records) {
        board.chunks.insert_or_assign(record.at, record.chunk);
        replayed.push_back(record.at);
    }
    // Records before the torn tail are already applied; cutting the file to good_bytes removes the
    // dropped bytes so a later read does not meet them again.
    if (contents->good_bytes < contents->total_bytes) {
        BOOST_LOG_TRIVIAL(warning) << "[Journal] '" << path << "' ends in a torn or corrupt record: dropped "
                                   << contents->total_bytes - contents->good_bytes
                                   << " bytes after the last good record";
        if (::truncate(path.c_str(), static_cast<off_t>(contents->good_bytes)) != 0)
            BOOST_LOG_TRIVIAL(error) << "[Journal] Unable to cut '" << path << "': " << std::strerror(errno);
    }
    BOOST_LOG_TRIVIAL(info) << "[Journal] Replayed " << contents->records.size() << " chunk records from '"
                            << path << "'";
    return true;
}

void keep_foreign_aside(const std::string& path, const std::vector<KeptAside>& kept) {
    if (::access(path.c_str(), F_OK) != 0) return;
    const auto snapshot = read_journal_snapshot(path);
    std::string aside;
    // A journal matching a board moved aside this run goes next to it as <aside>.journal, where a
    // -g resume finds it; a taken slot or no match falls back to a timestamped name.
    for (const KeptAside& board : kept)
        if (snapshot && *snapshot == board.snapshot && ::access((board.aside + ".journal").c_str(), F_OK) != 0)
            aside = board.aside + ".journal";
    if (aside.empty()) aside = aside_name(path);
    if (::rename(path.c_str(), aside.c_str()) != 0)
        throw std::runtime_error("Unable to move the journal '" + path + "' of another game aside to '" + aside +
                                 "': " + std::strerror(errno));
    BOOST_LOG_TRIVIAL(warning) << "[Journal] '" << path << "' follows "
                               << (snapshot ? snapshot->describe() : std::string("no readable snapshot"))
                               << ", not the loaded game; kept as '" << aside << "' and not applied";
}

}  // namespace

void replay_journals(Game& game, const std::string& game_file, const std::optional<SnapshotId>& loaded,
                     const std::vector<KeptAside>& kept, Journal& journal) {
    const SnapshotId snapshot = loaded.value_or(SnapshotId{});
    std::vector<Coordinates> replayed;
    // A board kept aside earlier, resumed with -g, has its journal beside it.
    std::error_code ec;
    // Skipped when that file is the live journal itself, which the loop below applies; the result
    // is ignored, so a mismatching game-file journal stays where it is.
    if (loaded && !std::filesystem::equivalent(game_file + ".journal", journal.path(), ec))
        apply(game_file + ".journal", snapshot, game.board, replayed);
    // The live journal, then the one that was about to replace it when the server ended.
    // A next journal whose save never finished holds nothing the live one lacks.
    if (read_journal_snapshot(journal.next_path()) == UNFINISHED_SNAPSHOT) {
        ::unlink(journal.next_path().c_str());
        BOOST_LOG_TRIVIAL(info) << "[Journal] Removed '" << journal.next_path()
                                << "', begun for a background save that never finished";
    }
    for (const std::string& path : {journal.path(), journal.next_path()})
        if (!apply(path, snapshot, game.board, replayed)) keep_foreign_aside(path, kept);

    if (!loaded) {
        // A new board is journalled whole: its generated chunks are in no save.
        replayed.clear();
        for (const auto& [c, chunk] : game.board.get_chunks()) replayed.push_back(c);
    }
    // A coordinate can appear in several journals; sorting and then unique leaves each once for
    // the restart.
    std::sort(replayed.begin(), replayed.end());
    replayed.erase(std::unique(replayed.begin(), replayed.end()), replayed.end());
    journal.restart(snapshot, game.board, replayed);
}

}  // namespace yv
