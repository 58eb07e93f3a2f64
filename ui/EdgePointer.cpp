/*
 * Places an arrow on the rim of a chunk map for a target that lies off the map. It scales the
 * vector from the map's middle to the target until the vector meets the rim, then picks a glyph by
 * whether the locale has multibyte characters.
 */
#include "EdgePointer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace yv {

std::optional<EdgePointer> edge_pointer(int across, int down, long long x, long long y) {
    if (across <= 0 || down <= 0) return std::nullopt;
    if (x >= 0 && y >= 0 && x < across && y < down) return std::nullopt;
    const double mid_x = (across - 1) / 2.0;
    const double mid_y = (down - 1) / 2.0;
    const double dx = static_cast<double>(x) - mid_x;
    const double dy = static_cast<double>(y) - mid_y;
    // The line from the middle leaves the map where it first meets a side.
    double reach = 1;
    // The sides lie half a cell past the outer centres. For example, with across 10, mid_x is 4.5.
    // A target at x 19 gives dx 14.5 and reach 5/14.5, which lands at 9.5 and rounds to 10,
    // clamped to 9.
    if (dx != 0) reach = std::min(reach, (mid_x + 0.5) / std::abs(dx));
    if (dy != 0) reach = std::min(reach, (mid_y + 0.5) / std::abs(dy));
    EdgePointer p;
    p.x = std::clamp(static_cast<int>(std::floor(mid_x + dx * reach + 0.5)), 0, across - 1);
    p.y = std::clamp(static_cast<int>(std::floor(mid_y + dy * reach + 0.5)), 0, down - 1);
    // Rows grow downwards, so the angle turns clockwise.
    const long eighths = std::lround(std::atan2(dy, dx) / (std::numbers::pi / 4));
    // lround of the angle gives -4..4, and the double modulo maps it into 0..7; for example, -1
    // (up and right) becomes 7.
    p.direction = static_cast<int>(((eighths % 8) + 8) % 8);
    return p;
}

wchar_t arrow_glyph(int direction) {
    static constexpr wchar_t arrows[] = {L'\u2192', L'\u2198', L'\u2193', L'\u2199',
                                         L'\u2190', L'\u2196', L'\u2191', L'\u2197'};
    static constexpr wchar_t ascii[] = {L'>', L'\\', L'v', L'/', L'<', L'\\', L'^', L'/'};
    const int d = ((direction % 8) + 8) % 8;
    // MB_CUR_MAX above one marks a multibyte locale.
    return MB_CUR_MAX > 1 ? arrows[d] : ascii[d];
}

}  // namespace yv
