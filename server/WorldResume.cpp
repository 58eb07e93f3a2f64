/*
 * Picks the world a starting server resumes and settles the files around it. load() gathers the
 * candidate boards (the save and its autosave, or one game file) and the journals beside them. It
 * ranks them with states_newest_first, loads the first state whose board reads, and replays that
 * state's journals into it, remembering each chunk and name replayed. settle() must come after
 * load: it moves aside any save or autosave that is newer or damaged, and any journal not applied,
 * then restarts the live journal with the replayed records.
 */
#include "WorldResume.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "Logging.h"
#include "SafeRestart.h"
#include "SaveFiles.h"
#include "StreamLoader.h"

namespace yv {

namespace {

namespace fs = std::filesystem;

// Two names of one file, whether or not it exists yet ("save.yv" and "./save.yv").
bool same_name(const std::string& a, const std::string& b) {
    // Each path is made absolute and canonical as far as it exists; if that fails for either, the
    // two strings are compared as given.
    std::error_code ec;
    const fs::path pa = fs::weakly_canonical(fs::absolute(a), ec);
    if (ec) return a == b;
    const fs::path pb = fs::weakly_canonical(fs::absolute(b), ec);
    if (ec) return a == b;
    return pa == pb;
}

// The time an id from mtime_id_of_file is ranked by, read from its checksum field.
int64_t mtime_of(const SnapshotId& id) {
    return static_cast<int64_t>(id.checksum);
}

}  // namespace

// A board matches a journal's snapshot only when the sizes agree. An mtime id is compared as is; a
// content id is compared with the file's own, read once and cached in content. A file whose
// content id cannot be read matches nothing.
bool WorldResume::Candidate::matches(const SnapshotId& id) const {
    if (!mtime_id || id.size != mtime_id->size) return false;
    if (id.by_mtime) return id == *mtime_id;
    if (!content) content = content_id_of_file(path);
    return content && *content == id;
}

// resume_newest holds when the game file names the save or its autosave: both become candidates
// and the newer wins. Otherwise only the game file is loaded.
WorldResume::WorldResume(std::string game_file, std::string save_path, std::string journal_path)
    : game_file(std::move(game_file)),
      save_path(std::move(save_path)),
      journal_path(std::move(journal_path)),
      resume_newest(same_name(this->game_file, this->save_path) ||
                    same_name(this->game_file, this->save_path + ".autosave")) {
    // Kept boards point into this list: it never grows past the save, the autosave and
    // the game file.
    candidates.reserve(3);
}

// Each candidate's time is its own, raised to that of its newest matching journal: a save at 100
// followed by a journal at 200 ranks at 200. stable_sort keeps candidate order on ties, with the
// save before the autosave. Each state's journals are sorted oldest first so they replay in order.
std::vector<WorldResume::State> WorldResume::states_newest_first() {
    std::vector<State> journaled;
    std::vector<State> plain;
    State new_board;
    new_board.time_ns = INT64_MIN;
    for (const Candidate& candidate : candidates) {
        State state{&candidate, {}, mtime_of(*candidate.mtime_id)};
        for (JournalFile& journal : journals)
            if (journal.snapshot && !journal.snapshot->is_new_board() && candidate.matches(*journal.snapshot)) {
                state.journals.push_back(&journal);
                state.time_ns = std::max(state.time_ns, journal.mtime_ns);
            }
        (state.journals.empty() ? plain : journaled).push_back(state);
    }
    // New-board journals go only to the last state, so they are replayed only when no board file
    // loads.
    for (JournalFile& journal : journals)
        if (journal.snapshot && journal.snapshot->is_new_board()) new_board.journals.push_back(&journal);
    const auto newest = [](const State& a, const State& b) { return a.time_ns > b.time_ns; };
    // A world with a journal that follows it is newer than its save alone, whatever the
    // files' times say (a backup restored with cp has new times).
    std::stable_sort(journaled.begin(), journaled.end(), newest);
    std::stable_sort(plain.begin(), plain.end(), newest);
    std::vector<State> states = journaled;
    states.insert(states.end(), plain.begin(), plain.end());
    states.push_back(new_board);
    for (State& state : states)
        std::sort(state.journals.begin(), state.journals.end(),
                  [](const JournalFile* a, const JournalFile* b) { return a->mtime_ns < b->mtime_ns; });
    return states;
}

Game WorldResume::load() {
    const std::vector<std::string> files =
        resume_newest ? std::vector<std::string>{save_path, save_path + ".autosave"} : std::vector<std::string>{game_file};
    for (const std::string& path : files)
        if (auto id = mtime_id_of_file(path)) candidates.push_back(Candidate{path, id, std::nullopt, false});

    for (const std::string& path : {journal_path, journal_path + ".new"}) {
        struct stat info {};
        // lstat does not follow links. A symlinked journal is listed but its header is never read,
        // so it matches no state and settle moves it aside.
        if (::lstat(path.c_str(), &info) != 0) continue;
        JournalFile journal{path, std::nullopt, S_ISLNK(info.st_mode), false,
                            static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
        if (!journal.symlink) {
            const auto header = read_journal_header(path);
            if (header) journal.snapshot = header->snapshot;
        }
        journals.push_back(journal);
    }
    // A board kept aside earlier, resumed with -g, has its journal beside it.
    if (!resume_newest && !same_name(game_file + ".journal", journal_path)) {
        if (const auto header = read_journal_header(game_file + ".journal"); header && header->snapshot)
            journals.push_back(JournalFile{game_file + ".journal", header->snapshot, false, false,
                                           mtime_of(*mtime_id_of_file(game_file + ".journal"))});
    }

    // A board that fails to load is marked damaged, for settle to move aside, and the next state
    // is tried. The new-board state at the end yields a game.
    for (State& state : states_newest_first()) {
        std::optional<Game> loaded;
        if (state.file) {
            loaded = Loader::loadGame(state.file->path);
            if (!loaded) {
                const_cast<Candidate*>(state.file)->damaged = true;
                continue;
            }
            loaded->scores = ScoreTable::load(score_file_of(state.file->path));
        } else {
            // The usual first start is no error; any other reason there is no game to
            // load is the loader's to tell.
            const std::string& wanted = resume_newest ? save_path : game_file;
            if (candidates.empty()) {
                // Only a missing file counts as the plain first start. Otherwise the loader is
                // called on game_file just for what it reports; its result is dropped and a new
                // board starts.
                if (::access(wanted.c_str(), F_OK) != 0 && errno == ENOENT)
                    BOOST_LOG_TRIVIAL(info) << "[Loader] No save at '" << wanted << "' yet; starting a new board";
                else
                    Loader::loadGame(game_file);
            }
            loaded.emplace();
        }
        Game game = std::move(*loaded);
        size_t records = 0;
        std::string applied;
        for (JournalFile* journal : state.journals) {
            records += replay(game, *journal);
            applied += (applied.empty() ? "'" : ", '") + journal->path + "'";
        }
        if (state.file) {
            chosen_file = state.file->path;
            chosen_snapshot = state.file->content ? state.file->content : content_id_of_file(state.file->path);
        } else {
            chosen_snapshot = SnapshotId{};
        }
        chosen_time_ns = state.time_ns;
        BOOST_LOG_TRIVIAL(info) << "[yv] Resumed the world from "
                                << (chosen_file ? "'" + *chosen_file + "'" : std::string("a new board"))
                                << (applied.empty() ? std::string(", with no journal")
                                                    : " and the journal " + applied + ": " +
                                                          std::to_string(records) + " records applied");
        return game;
    }
    throw std::logic_error("no world to resume");  // the new board always loads
}

// Chunk records replace the chunk at their coordinates and score records set the name's score, in
// file order, so a later record wins. A journal that cannot be scanned returns 0 and stays
// unapplied, so settle moves it aside.
size_t WorldResume::replay(Game& game, JournalFile& journal) {
    const auto scan = scan_journal(journal.path, [this, &game](const JournalRecord& record) {
        if (record.kind == JournalRecord::Kind::chunk) {
            game.board.chunks.insert_or_assign(record.at, record.chunk);
            replayed_chunks.push_back(record.at);
        } else {
            game.scores.set(record.name, record.score);
            replayed_names.push_back(record.name);
        }
    });
    if (!scan) return 0;
    journal.applied = true;
    if (scan->damaged > 0)
        BOOST_LOG_TRIVIAL(warning) << "[Journal] '" << journal.path << "': skipped " << scan->damaged
                                   << " damaged records; the other " << scan->records << " were applied";
    if (scan->torn_bytes > 0)
        BOOST_LOG_TRIVIAL(warning) << "[Journal] '" << journal.path << "' ends in a torn record: dropped "
                                   << scan->torn_bytes << " bytes after the last whole record";
    return scan->records;
}

void WorldResume::keep_aside(const Candidate& candidate, int64_t newer_than) {
    const std::string& path = candidate.path;
    // A sound file no newer than the chosen world is left to be overwritten. With the chosen save
    // at 100 and its journal at 200, an autosave at 150 stays.
    if (!candidate.damaged && mtime_of(*candidate.mtime_id) <= newer_than) return;
    const std::string aside = aside_name(path);
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        // Better no server than one that overwrites a newer world.
        throw std::runtime_error("Unable to move '" + path + "' aside to '" + aside + "': " + std::strerror(errno));
    }
    // Its scores go with it, to where a server resuming from it reads them.
    const std::string scores = score_file_of(path);
    if (::access(scores.c_str(), F_OK) == 0 && ::rename(scores.c_str(), score_file_of(aside).c_str()) != 0)
        BOOST_LOG_TRIVIAL(warning) << "[Saver] Unable to move '" << scores << "' aside to '" << score_file_of(aside)
                                   << "'";
    if (candidate.damaged) {
        BOOST_LOG_TRIVIAL(warning) << "[Saver] '" << path << "' is damaged and cannot be loaded (see above); kept as '"
                                   << aside << "' so that nothing overwrites it";
    } else {
        BOOST_LOG_TRIVIAL(warning) << "[Saver] '" << path << "' holds a newer world than "
                                   << (chosen_file ? "'" + *chosen_file + "'" : std::string("the new board"))
                                   << "; kept as '" << aside
                                   << "'. To resume from it, stop this server and start it with -g " << aside;
    }
    // kept lets keep_journal_aside place a matching journal beside this board.
    kept.emplace_back(&candidate, aside);
}

void WorldResume::keep_journal_aside(JournalFile& journal) {
    std::string aside;
    // A journal that follows a board moved aside goes beside it as its .journal, where a server
    // started with -g on that board finds it, unless that file exists. The copy carries the aside
    // path so a content id is read from the moved file. With several matches, the last wins.
    if (journal.snapshot)
        for (const auto& [board, board_aside] : kept) {
            Candidate moved = *board;
            moved.path = board_aside;
            if (moved.matches(*journal.snapshot) && ::access((board_aside + ".journal").c_str(), F_OK) != 0)
                aside = board_aside + ".journal";
        }
    if (aside.empty()) aside = aside_name(journal.path);
    if (::rename(journal.path.c_str(), aside.c_str()) != 0)
        throw std::runtime_error("Unable to move the journal '" + journal.path + "' aside to '" + aside +
                                 "': " + std::strerror(errno));
    if (journal.symlink) {
        BOOST_LOG_TRIVIAL(warning) << "[Journal] '" << journal.path << "' is a symbolic link, never followed; kept as '"
                                   << aside << "'";
    } else {
        BOOST_LOG_TRIVIAL(warning) << "[Journal] '" << journal.path << "' follows "
                                   << (journal.snapshot ? journal.snapshot->describe()
                                                        : std::string("no readable snapshot"))
                                   << ", not the loaded world; kept as '" << aside << "' and not applied";
    }
}

// Boards are moved aside before journals, so kept is filled by the time keep_journal_aside looks
// for a board for a journal to follow.
void WorldResume::settle(Game& game, Journal& journal) {
    // What this server writes over: the save at its end, the autosave at the first one.
    const int64_t chosen_time = chosen_file ? chosen_time_ns : INT64_MIN;
    for (const std::string& path : {save_path, save_path + ".autosave"}) {
        if (chosen_file && same_name(path, *chosen_file)) continue;
        auto known = std::find_if(candidates.begin(), candidates.end(),
                                  [&path](const Candidate& c) { return same_name(c.path, path); });
        if (known != candidates.end()) {
            keep_aside(*known, chosen_time);
        } else if (auto id = mtime_id_of_file(path)) {
            candidates.push_back(Candidate{path, id, std::nullopt, false});
            keep_aside(candidates.back(), chosen_time);
        }
    }
    for (JournalFile& file : journals) {
        // Only journals not applied and found at the live journal's two paths are handled; the
        // journal beside a -g game file is left in place.
        if (file.applied || (!same_name(file.path, journal.path()) && !same_name(file.path, journal.other_path())))
            continue;
        if (!file.symlink && file.snapshot == UNFINISHED_SNAPSHOT) {
            // Begun for a background save that never finished: every record in it is in
            // the live journal too.
            ::unlink(file.path.c_str());
            BOOST_LOG_TRIVIAL(info) << "[Journal] Removed '" << file.path
                                    << "', begun for a background save that never finished";
            continue;
        }
        keep_journal_aside(file);
    }

    std::string records;
    if (!chosen_file) {
        // A new board is journalled whole: its generated chunks are in no save.
        replayed_chunks.clear();
        for (const auto& [c, chunk] : game.board.get_chunks()) replayed_chunks.push_back(c);
    }
    // A chunk or name replayed from two journals appears twice; after deduplication each is
    // written once, with its value in the loaded game.
    std::sort(replayed_chunks.begin(), replayed_chunks.end());
    replayed_chunks.erase(std::unique(replayed_chunks.begin(), replayed_chunks.end()), replayed_chunks.end());
    records.reserve(replayed_chunks.size() * JOURNAL_RECORD_SIZE);
    for (const Coordinates& c : replayed_chunks)
        if (auto it = game.board.chunks.find(c); it != game.board.chunks.end())
            append_journal_record(records, c, it->second);
    std::sort(replayed_names.begin(), replayed_names.end());
    replayed_names.erase(std::unique(replayed_names.begin(), replayed_names.end()), replayed_names.end());
    for (const std::string& name : replayed_names)
        if (const auto score = game.scores.find(name)) append_score_record(records, name, *score);
    // When the restart fails, this returns before any applied journal is unlinked.
    if (!journal.restart(chosen_snapshot.value_or(SnapshotId{}), std::move(records))) return;
    // Its records are in the journal just written.
    for (const JournalFile& file : journals)
        if (file.applied && same_name(file.path, journal.other_path())) ::unlink(file.path.c_str());
}

}  // namespace yv
