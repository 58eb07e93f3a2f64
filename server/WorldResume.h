#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Game.h"
#include "Journal.h"
#include "JournalFormat.h"

namespace yv {

// Chooses and loads the world a server starts with. When the game to load is the save
// itself or its autosave, that is the newest consistent state among the save, the
// autosave and a journal that follows one of them; a game named otherwise is loaded as
// it is, with the journals that follow it, and a newer world at the save path is kept
// aside for a later start. Loading changes no file; settle() does what must change, once
// the server listens.
class WorldResume {
public:
    WorldResume(std::string game_file, std::string save_path, std::string journal_path);

    // Loads the chosen world and replays its journals. Throws JournalError when a journal
    // cannot be read.
    Game load();
    // Keeps aside every file this server would overwrite that may hold a newer world, and
    // the journals it did not apply, then restarts `journal` for the loaded world with
    // every change the replay applied; durable before this returns.
    void settle(Game& game, Journal& journal);

    // The file the world came from; none for a new board.
    const std::optional<std::string>& source() const { return chosen_file; }

private:
    struct Candidate {
        std::string path;
        std::optional<SnapshotId> mtime_id;       // size and modification time
        mutable std::optional<SnapshotId> content;  // read when a journal of its size asks
        bool damaged = false;
        bool matches(const SnapshotId& id) const;
    };
    struct JournalFile {
        std::string path;
        std::optional<SnapshotId> snapshot;  // none: no readable header
        bool symlink = false;
        bool applied = false;
        int64_t mtime_ns = 0;
    };
    struct State {
        const Candidate* file = nullptr;  // none: a new board
        std::vector<JournalFile*> journals;
        int64_t time_ns = 0;
    };

    std::vector<State> states_newest_first();
    size_t replay(Game& game, JournalFile& journal);
    void keep_aside(const Candidate& candidate, int64_t newer_than);
    void keep_journal_aside(JournalFile& journal);

    std::string game_file;
    std::string save_path;
    std::string journal_path;
    bool resume_newest;
    std::vector<Candidate> candidates;
    std::vector<JournalFile> journals;
    std::optional<std::string> chosen_file;
    std::optional<SnapshotId> chosen_snapshot;
    int64_t chosen_time_ns = 0;
    std::vector<Coordinates> replayed_chunks;
    std::vector<std::string> replayed_names;
    // Kept boards, so that the journal following one goes beside it.
    std::vector<std::pair<const Candidate*, std::string>> kept;
};

}  // namespace yv
