#pragma once

#include <optional>
#include <string>
#include <vector>

namespace yv {

// The file name of the bitmap font the board image is drawn with.
inline constexpr const char* FONT_FILE = "berry.pcf.gz";

// Every place the client looks for the font, in order, as absolute paths: the working
// directory; the installed data folder (the configured prefix's, then the same folder
// relative to the executable); the executable's own folder. Duplicates are dropped.
std::vector<std::string> font_candidates();

// The first candidate that is a file (a link to one counts), or nothing.
std::optional<std::string> find_font(const std::vector<std::string>& candidates);

}  // namespace yv
