#pragma once

#include <fstream>
#include <string>

namespace yvtest {

// AddressSanitizer holds freed memory back in quarantine, so resident sizes say nothing
// under it.
#ifdef __SANITIZE_ADDRESS__
constexpr bool RSS_MEANINGFUL = false;
#else
constexpr bool RSS_MEANINGFUL = true;
#endif

// A size in /proc/<pid>/status: "VmRSS:" resident now, "VmHWM:" the peak.
inline long status_kib(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return -1;
}

inline long resident_kib(int pid) {
    return status_kib(pid, "VmRSS:");
}

inline long peak_kib(int pid) {
    return status_kib(pid, "VmHWM:");
}

// The peak counts from now on.
inline bool reset_peak(int pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5" << std::flush;
    return clear.good();
}

}  // namespace yvtest
