#pragma once

#include <string>

namespace yv {

// The names of the files kept beside a save file. The score table, the saver and the
// restart clean-up each need some of them, and none should have to include another for it.

// The score file that belongs beside the save file `save_path`.
inline std::string score_file_of(const std::string& save_path) {
    return save_path + ".players";
}

// "<filename>.<pid>.tmp", where a save by process `pid` is written first.
std::string temp_file_of(const std::string& filename, long pid);

// The pid in `name` when it is temp_file_of(base, pid), else -1.
long temp_file_owner(const std::string& name, const std::string& base);

// "<path>.<UTC time stamp>", with a counter added while that name is taken.
std::string aside_name(const std::string& path);

}  // namespace yv
