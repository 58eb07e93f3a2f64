#include "FontPath.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "yv/BuildInfo.h"

namespace yv {

namespace fs = std::filesystem;

namespace {

// The folder of the running executable; empty if the system cannot say.
fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

}  // namespace

std::vector<std::string> font_candidates() {
    std::vector<fs::path> places;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // A working directory that was removed still gets looked in, by its relative name.
    places.push_back(ec ? fs::path(".") : cwd);
    places.emplace_back(YV_INSTALL_DATA_DIR);
    const fs::path exe_dir = executable_dir();
    if (!exe_dir.empty()) {
        places.push_back((exe_dir / YV_BIN_TO_DATA_DIR).lexically_normal());
        places.push_back(exe_dir);
    }

    std::vector<std::string> candidates;
    for (const auto& place : places) {
        std::string path = (place / FONT_FILE).string();
        if (std::find(candidates.begin(), candidates.end(), path) == candidates.end()) candidates.push_back(path);
    }
    return candidates;
}

std::optional<std::string> find_font(const std::vector<std::string>& candidates) {
    for (const auto& path : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(path, ec)) return path;
    }
    return std::nullopt;
}

}  // namespace yv
