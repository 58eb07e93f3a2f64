/*
 * Draws the help box. A fixed table of keys and actions is laid out for the width available,
 * either as two columns or with each action wrapped under its keys. A curses window is then sized
 * and centred around it. draw records the row counts and clamps top, and scroll_key moves top
 * within them. The owner draws again after a key that scroll_key accepted.
 */
#include "HelpOverlay.h"

#include <algorithm>

#include "TextWrap.h"

namespace yv {
namespace {

struct HelpRow {
    const char* keys;
    const char* action;
};

// ASCII only: the box must read the same in every locale.
constexpr HelpRow rows[] = {
    {"arrows, h j k l", "move (the others see where)"},
    {"Ctrl+arrows, H J K L", "move five squares"},
    {"w a s d", "move without telling the others"},
    {"space, Enter", "open the square"},
    {"f", "flag or unflag it"},
    {"c", "centre the view on the cursor"},
    {"0", "go to the origin"},
    {"n, N", "go to the next / previous player"},
    {"u", "go to the nearest unfinished chunk"},
    {"e", "go to the last explosion"},
    {"F", "follow the player picked with n/N"},
    {"i", "statistics of the players"},
    {"b", "show chunk borders"},
    {"v", "chunk map; v or Esc goes back"},
    {"p", "save the board as board.png"},
    {"P", "the whole board, from the server"},
    {"t", "hide or show the sidebar"},
    {"m", "say something to everyone"},
    {"M", "show more chat"},
    {"Ctrl-L", "redraw the screen"},
    {"?, F1", "this help"},
    {"q, Ctrl-C", "quit (Ctrl-C asks first)"},
    {"", ""},
    {"Mouse (--mouse):", ""},
    {"left click", "move there and open"},
    {"right click", "move there and flag"},
    {"wheel", "scroll the view"},
    {"click on the map", "pick that chunk"},
};
// Together with frame these give the box's full width: 4 + 22 + 32 = 58.
constexpr int key_column = 22;
constexpr int action_column = 32;
// An action under its keys is set in this far.
constexpr int indent = 2;
constexpr const char* title = " Help - any key closes it ";
// On the bottom edge while lines are out of sight.
constexpr const char* more_below = " more below: arrows, PgDn ";
constexpr const char* more_above = " more above: arrows, PgUp ";

// The edges, and a space inside each.
constexpr int frame = 4;

}  // namespace

void HelpOverlay::open(int cols, int lines) {
    shown = true;
    top = 0;
    draw(cols, lines);
}

int HelpOverlay::width() { return frame + key_column + action_column; }
// Counts one line per row plus the two edges. The narrow layout can need more lines, which draw
// shows by scrolling.
int HelpOverlay::height() { return 2 + static_cast<int>(std::size(rows)); }

std::vector<std::string> HelpOverlay::lines(int inner) {
    std::vector<std::string> out;
    for (const HelpRow& row : rows) {
        std::string keys = row.keys;
        // When wide enough, keys are padded or cut to key_column. For example, "space, Enter" (12
        // characters) gets 10 spaces, so every action starts at column 22.
        if (inner >= key_column + action_column) {
            keys.resize(key_column, ' ');
            out.push_back(keys + row.action);
            continue;
        }
        out.push_back(keys);
        // Blank rows and the mouse heading have no action and stay one line each.
        if (*row.action == '\0') continue;
        for (const std::wstring& part : wrap_text(screen_text(row.action), inner - indent))
            out.push_back(std::string(indent, ' ') + std::string(part.begin(), part.end()));
    }
    return out;
}

bool HelpOverlay::scroll_key(int key) {
    // last_top is the highest first line that still fills the box. When it is 0 every line shows,
    // and keys are left to the owner.
    const int last_top = std::max(total_rows - shown_rows, 0);
    if (!shown || last_top == 0) return false;
    // A page keeps one line of the previous view; for example, 10 rows shown step by 9.
    const int page = std::max(shown_rows - 1, 1);
    switch (key) {
        case KEY_UP: top -= 1; break;
        case KEY_DOWN: top += 1; break;
        case KEY_PPAGE: top -= page; break;
        case KEY_NPAGE: top += page; break;
        case KEY_HOME: top = 0; break;
        case KEY_END: top = last_top; break;
        default: return false;
    }
    top = std::clamp(top, 0, last_top);
    return true;
}

void HelpOverlay::draw(int cols, int lines_on_screen) {
    const int w = std::min(width(), cols);
    const std::vector<std::string> text = lines(w - frame);
    // The height is capped by the screen; the 2 is the top and bottom edges.
    const int h = std::min(static_cast<int>(text.size()) + 2, lines_on_screen);
    box.resize((cols - w) / 2, (lines_on_screen - h) / 2, w, h);
    // When the window cannot be made, nothing is drawn and the scroll state stays as it was.
    if (!box.win) return;
    total_rows = static_cast<int>(text.size());
    shown_rows = std::max(h - 2, 0);
    // A new screen size can shrink total_rows or grow shown_rows, so top is clamped again here.
    top = std::clamp(top, 0, std::max(total_rows - shown_rows, 0));
    // Text is cut before the window's last column, which holds the right edge of the frame.
    box.nowrap = true;
    box << Erase;
    ::box(box.win, 0, 0);
    box << Move(Vec(2, 0)) << std::string_view(title);
    for (int i = 0; i < shown_rows; ++i) box << Move(Vec(2, 1 + i)) << std::string_view(text[top + i]);
    // Only one hint fits on the bottom edge. When lines are hidden both above and below, "more
    // below" is shown.
    if (top + shown_rows < total_rows) box << Move(Vec(2, h - 1)) << std::string_view(more_below);
    else if (top > 0) box << Move(Vec(2, h - 1)) << std::string_view(more_above);
    // Marks the whole window as changed, so the refresh draws all of it over whatever the board
    // drew there.
    touchwin(box.win);
    box << Refresh;
}

}  // namespace yv
