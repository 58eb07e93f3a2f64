#include "Window.h"

namespace yv {

// Curses reads a size of 0 as "up to the screen's edge"; here it means no window.
Window::Window(int sx, int sy, int ex, int ey)
    : CursesStream(ex > 0 && ey > 0 ? newwin(ey, ex, sy, sx) : nullptr), startx(sx), starty(sy), lines(ey), cols(ex) {}

Window::Window() : CursesStream(newwin(0, 0, 0, 0)) {}

Window::Window(WINDOW* win)
    : CursesStream(win), startx(getbegx(win)), starty(getbegy(win)), lines(getmaxy(win)), cols(getmaxx(win)) {}

void Window::resize(int x, int y, int new_cols, int new_lines) {
    startx = x;
    starty = y;
    cols = new_cols;
    lines = new_lines;
    bool fits = x >= 0 && y >= 0 && new_cols > 0 && new_lines > 0 && x + new_cols <= COLS && y + new_lines <= LINES;
    if (!fits) {
        // Curses would keep the old window, which may now cover its neighbours.
        if (win) delwin(win);
        win = nullptr;
        return;
    }
    if (!win) {
        win = newwin(new_lines, new_cols, y, x);
        return;
    }
    wresize(win, new_lines, new_cols);
    mvwin(win, y, x);
}

int Window::getx() { return win ? getcurx(win) : 0; }

int Window::gety() { return win ? getcury(win) : 0; }

void Window::remove() {
    if (win) delwin(win);
    win = nullptr;
}

}  // namespace yv
