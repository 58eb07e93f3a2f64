#include "HelpOverlay.h"

#include <algorithm>
#include <string>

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
    {"b", "show chunk borders"},
    {"v", "chunk map; v or Esc goes back"},
    {"p", "save the board as board.png"},
    {"P", "the whole board, from the server"},
    {"t", "hide or show the sidebar"},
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
constexpr int key_column = 22;
constexpr int action_column = 32;
constexpr const char* title = " Help - any key closes it ";

}  // namespace

void HelpOverlay::open(int cols, int lines) {
    shown = true;
    draw(cols, lines);
}

int HelpOverlay::width() { return 2 + 1 + key_column + action_column + 1; }
int HelpOverlay::height() { return 2 + static_cast<int>(std::size(rows)); }

void HelpOverlay::draw(int cols, int lines) {
    const int w = std::min(width(), cols);
    const int h = std::min(height(), lines);
    box.resize((cols - w) / 2, (lines - h) / 2, w, h);
    if (!box.win) return;
    box.nowrap = true;
    box << Erase;
    ::box(box.win, 0, 0);
    box << Move(Vec(2, 0)) << std::string_view(title);
    int y = 1;
    for (const HelpRow& row : rows) {
        if (y >= h - 1) break;
        std::string keys = row.keys;
        keys.resize(key_column, ' ');
        box << Move(Vec(2, y++)) << std::string_view(keys) << std::string_view(row.action);
    }
    touchwin(box.win);
    box << Refresh;
}

}  // namespace yv
