/*
 * Finds temporary files that a yarv process which has died left beside a save, and deletes them.
 * Each directory entry is matched against the temp names of the save, its autosave, their score
 * files and the journal. A match gives the owning pid, and the file is removed only when that pid
 * is not a running yarv.
 */
#include "SafeRestart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Logging.h"
#include "SaveFiles.h"

namespace yv {

namespace {

namespace fs = std::filesystem;

// True when `pid` is a running process named yarv (a save of it may still be under way).
bool is_running_yarv(long pid) {
    // This process's own temp files are kept whatever its process name reads.
    if (pid == static_cast<long>(::getpid())) return true;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // A pid with no /proc entry, or whose process has another name, counts as not running, so its
    // files go.
    return comm && std::getline(comm, name) && name == "yarv";
}

}  // namespace

void remove_stale_temp_files(const std::string& save_path) {
    const fs::path save(save_path);
    const fs::path dir = save.has_parent_path() ? save.parent_path() : fs::path(".");
    const std::string base = save.filename().string();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // An unreadable directory means nothing is removed.
    if (ec) return;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        long pid = -1;
        for (const std::string& file :
             {base, base + ".autosave", score_file_of(base), score_file_of(base + ".autosave"), base + ".journal"})
            if (pid < 0) pid = temp_file_owner(name, file);
        if (pid < 0 || is_running_yarv(pid)) continue;
        const std::string path = (dir / name).string();
        if (::unlink(path.c_str()) == 0)
            BOOST_LOG_TRIVIAL(info) << "[Saver] Removed the stale temporary file '" << path << "' of process "
                                    << pid << ", which is not running";
    }
}

}  // namespace yv
