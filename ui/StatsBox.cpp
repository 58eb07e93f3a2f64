/*
 * Builds the statistics box's rows and draws them in a centred, framed curses window. open() turns
 * the roster's score lines into padded text once, through text(), and keeps them with the index of
 * our own line. draw() lays those stored rows out for the current screen size, so it can run again
 * after a resize without the roster.
 */
#include "StatsBox.h"

#include <algorithm>

#include "NameFit.h"
#include "ReconnectNotice.h"

namespace yv {
namespace {

constexpr int NAME_COLUMNS = 16;
// Name 16 plus 8, 8 and 12 columns: a full row is exactly 44 wide.
constexpr int inner_width = 44;
// The edges, and a space inside each.
constexpr int frame = 4;
constexpr const wchar_t* title = L" Statistics - any key closes it ";
// Counts of 0 are not sent, so a new board and a server that keeps none look alike.
constexpr const wchar_t* none_yet = L"No statistics yet.";
constexpr const wchar_t* old_server = L"(A server of an older version keeps none.)";

// Pads on the left, counting characters rather than screen columns; text longer than `cols` is
// returned whole.
std::wstring right(const std::wstring& text, int cols) {
    return std::wstring(static_cast<size_t>(std::max(0, cols - static_cast<int>(text.size()))), L' ') + text;
}

// The name cut to fit and padded to NAME_COLUMNS columns.
std::wstring name_column(const std::string& name) {
    const std::wstring fitted = fit_name(widen(name), NAME_COLUMNS);
    int used = 0;
    // Padding goes by screen columns, so a name with wide characters still ends at column 16.
    for (wchar_t c : fitted) used += columns_of(c);
    return fitted + std::wstring(static_cast<size_t>(std::max(0, NAME_COLUMNS - used)), L' ');
}

}  // namespace

std::vector<std::wstring> StatsBox::text(const Roster& roster, int* own) {
    if (own) *own = -1;
    if (!roster.has_stats()) return {none_yet, old_server};
    std::vector<std::wstring> out{name_column("Name") + right(L"Chunks", 8) + right(L"Flags", 8) +
                                  right(L"Played", 12)};
    for (const ScoreLine& line : roster.score_table(roster.score_lines())) {
        // The index is taken before the push, so it counts the heading: the first score line is
        // row 1, matching `i` in draw().
        if (own && line.name == roster.own_name) *own = static_cast<int>(out.size());
        out.push_back(name_column(line.name) + right(std::to_wstring(line.chunks_cleared), 8) +
                      right(std::to_wstring(line.right_flags), 8) + right(widen(spoken_duration(line.seconds_played)), 12));
    }
    return out;
}

void StatsBox::open(const Roster& roster, int cols, int lines) {
    shown = true;
    rows = text(roster, &own_row);
    draw(cols, lines);
}

void StatsBox::draw(int cols, int lines) {
    const int w = std::min(frame + inner_width, cols);
    const int h = std::min(static_cast<int>(rows.size()) + 2, lines);
    // A geometry that does not fit leaves no curses window, and the draw stops there.
    box.resize((cols - w) / 2, (lines - h) / 2, w, h);
    if (!box.win) return;
    box.nowrap = true;
    box << Erase;
    ::box(box.win, 0, 0);
    box << Move(Vec(2, 0)) << std::wstring_view(title);
    const int shown_rows = std::max(h - 2, 0);
    for (int i = 0; i < shown_rows && i < static_cast<int>(rows.size()); ++i) {
        const chtype looks = i == own_row ? A_BOLD : A_NORMAL;
        std::wstring row = rows[static_cast<size_t>(i)];
        // A narrow screen cuts the right-hand columns off.
        int used = 0;
        size_t keep = 0;
        // With cols 30, w is 30 and each row keeps its first 26 columns.
        for (; keep < row.size() && used + columns_of(row[keep]) <= w - frame; ++keep) used += columns_of(row[keep]);
        row.resize(keep);
        box << Move(Vec(2, 1 + i)) << AttrOn(looks) << std::wstring_view(row) << AttrOff(looks);
    }
    // Marks the whole box changed, so the refresh paints it over whatever the board drew beneath.
    touchwin(box.win);
    box << Refresh;
}

}  // namespace yv
