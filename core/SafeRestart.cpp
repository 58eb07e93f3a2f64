#include "SafeRestart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "Logging.h"
#include "ScoreTable.h"

namespace yv {

namespace {

namespace fs = std::filesystem;

// True when `pid` is a running process named yarv (a save of it may still be under way).
bool is_running_yarv(long pid) {
    if (pid == static_cast<long>(::getpid())) return true;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return comm && std::getline(comm, name) && name == "yarv";
}

// The pid in "<base>.<pid>.tmp", or -1 when `name` is not such a name.
long temp_owner(const std::string& name, const std::string& base) {
    const std::string suffix = ".tmp";
    if (name.size() <= base.size() + 1 + suffix.size() || name.compare(0, base.size() + 1, base + ".") != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string digits = name.substr(base.size() + 1, name.size() - base.size() - 1 - suffix.size());
    if (digits.empty() || digits.size() > 9) return -1;
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    return std::stol(digits);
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
        for (const std::string& file :
             {base, base + ".autosave", score_file_of(base), score_file_of(base + ".autosave"), base + ".journal"})
            if (pid < 0) pid = temp_owner(name, file);
        if (pid < 0 || is_running_yarv(pid)) continue;
        const std::string path = (dir / name).string();
        if (::unlink(path.c_str()) == 0)
            BOOST_LOG_TRIVIAL(info) << "[Saver] Removed the stale temporary file '" << path << "' of process "
                                    << pid << ", which is not running";
    }
}

}  // namespace yv
