/*
 * Keeps a restarting server from losing data. It clears temporary files left by save writers that
 * are no longer running, and it moves saves newer than the loaded game aside under unique
 * timestamped names. temp_owner recognises the temporary-file pattern and is_running_yarv decides
 * whether its owner may still be writing. move_newer_boards_aside reports each board it moved, so
 * that journals of the same snapshot can follow it.
 */
#include "yv/SafeRestart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "yv/Logging.h"
#include "yv/ScoreTable.h"

namespace yv {

namespace {

namespace fs = std::filesystem;

// True when `pid` is a running process named yarv (a save of it may still be under way).
bool is_running_yarv(long pid) {
    // The current process always counts as running, so its own temporary files are never removed.
    if (pid == static_cast<long>(::getpid())) return true;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // A missing /proc entry, as for an ended process, yields false.
    return comm && std::getline(comm, name) && name == "yarv";
}

// The pid in "<base>.<pid>.tmp", or -1 when `name` is not such a name.
long temp_owner(const std::string& name, const std::string& base) {
    const std::string suffix = ".tmp";
    // With base "game.sav", "game.sav.1234.tmp" gives the digits "1234" and returns 1234;
    // "game.sav..tmp" fails the length test, which needs at least one character between the dot
    // and ".tmp".
    if (name.size() <= base.size() + 1 + suffix.size() || name.compare(0, base.size() + 1, base + ".") != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string digits = name.substr(base.size() + 1, name.size() - base.size() - 1 - suffix.size());
    // At most nine digits keeps std::stol from overflowing.
    if (digits.empty() || digits.size() > 9) return -1;
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    return std::stol(digits);
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    // False when either path cannot be stat'ed; otherwise an equal device and inode mean the same
    // file, hard links included.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

std::string aside_name(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &utc);
    std::string name = path + "." + stamp;
    std::error_code ec;
    // A taken name gets -2, -3 and so on; an error from exists ends the search with the name last
    // tried.
    for (int n = 2; fs::exists(name, ec); ++n) name = path + "." + stamp + "-" + std::to_string(n);
    return name;
}

void remove_stale_temp_files(const std::string& save_path) {
    const fs::path save(save_path);
    const fs::path dir = save.has_parent_path() ? save.parent_path() : fs::path(".");
    const std::string base = save.filename().string();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        long pid = -1;
        // The first of the four base names that matches gives the owner; a name matching none
        // keeps pid at -1 and is skipped.
        for (const std::string& file :
             {base, base + ".autosave", score_file_of(base), score_file_of(base + ".autosave")})
            if (pid < 0) pid = temp_owner(name, file);
        if (pid < 0 || is_running_yarv(pid)) continue;
        const std::string path = (dir / name).string();
        // A failed unlink is passed over silently.
        if (::unlink(path.c_str()) == 0)
            BOOST_LOG_TRIVIAL(info) << "[Saver] Removed the stale temporary file '" << path << "' of process "
                                    << pid << ", which is not running";
    }
}

std::vector<KeptAside> move_newer_boards_aside(const std::string& save_path, const std::string& game_file,
                                               const std::optional<SnapshotId>& loaded) {
    std::vector<KeptAside> kept;
    for (const std::string& path : {save_path + ".autosave", save_path}) {
        const auto found = SnapshotId::of_file(path);
        if (!found) continue;
        // The save itself, written at the end of every run, is replaced as ever when a
        // game loaded; with none loaded a new board would take its place.
        const bool is_save = path == save_path;
        // With a game loaded, only an autosave that is a different file with a later modification
        // time is moved; with none loaded, every readable save and autosave goes aside.
        if (loaded && (is_save || same_file(path, game_file) || found->mtime_ns <= loaded->mtime_ns)) continue;
        const std::string aside = aside_name(path);
        if (::rename(path.c_str(), aside.c_str()) != 0) {
            // Better no server than one that overwrites the newer board.
            throw std::runtime_error("Unable to move '" + path + "', which is newer than the loaded game, aside to '" +
                                     aside + "'");
        }
        // Its scores go with it, to where a server resuming from it reads them.
        const std::string scores = score_file_of(path);
        if (::access(scores.c_str(), F_OK) == 0 && ::rename(scores.c_str(), score_file_of(aside).c_str()) != 0)
            BOOST_LOG_TRIVIAL(warning) << "[Saver] Unable to move '" << scores << "' aside to '"
                                       << score_file_of(aside) << "'";
        BOOST_LOG_TRIVIAL(warning) << "[Saver] '" << path << "' is newer than the loaded game '" << game_file
                                   << "'" << (loaded ? "" : " (which did not load)") << "; kept as '" << aside
                                   << "'. To resume from it, stop this server and start it with -g " << aside;
        // Each entry tells the journal replay where a journal of the same snapshot should follow.
        kept.push_back(KeptAside{path, aside, *found});
    }
    return kept;
}

}  // namespace yv
