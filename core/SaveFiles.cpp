/*
 * Builds and parses the per-process temporary names of save files, and finds a free name for
 * setting a file aside. temp_file_of and temp_file_owner are inverses: temp_file_of("g.json", 42)
 * gives "g.json.42.tmp", and temp_file_owner with base "g.json" reads 42 back from it.
 */
#include "SaveFiles.h"

#include <cctype>
#include <ctime>
#include <filesystem>

namespace yv {

namespace {

constexpr const char* TEMP_SUFFIX = ".tmp";

}  // namespace

std::string temp_file_of(const std::string& filename, long pid) {
    return filename + "." + std::to_string(pid) + TEMP_SUFFIX;
}

long temp_file_owner(const std::string& name, const std::string& base) {
    const std::string suffix = TEMP_SUFFIX;
    // At least one character must lie between "<base>." and ".tmp": "g.json..tmp" is exactly as
    // long as both together, so it gives -1.
    if (name.size() <= base.size() + 1 + suffix.size() || name.compare(0, base.size() + 1, base + ".") != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string digits = name.substr(base.size() + 1, name.size() - base.size() - 1 - suffix.size());
    // At most nine digits, so std::stol cannot overflow even a 32-bit long.
    if (digits.empty() || digits.size() > 9) return -1;
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    return std::stol(digits);
}

std::string aside_name(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &utc);
    std::string name = path + "." + stamp;
    std::error_code ec;
    // While the name is taken, "-2", "-3" and on are added; an error from exists counts as the
    // name being free.
    for (int n = 2; std::filesystem::exists(name, ec); ++n) name = path + "." + stamp + "-" + std::to_string(n);
    return name;
}

}  // namespace yv
