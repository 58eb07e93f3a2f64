#pragma once

#include <string>

namespace yv {

// Removes "<save>.<pid>.tmp", "<save>.autosave.<pid>.tmp", those of their score files and
// of the journal, left by a yarv that is no longer running (killed during a save), with an
// info line each.
void remove_stale_temp_files(const std::string& save_path);

}  // namespace yv
