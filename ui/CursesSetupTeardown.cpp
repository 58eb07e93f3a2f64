#include "CursesSetupTeardown.h"

#include <clocale>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Colours.h"

// Last: it defines short macros (lines, columns) that other headers would trip over.
#include <term.h>

namespace yv {
namespace {

bool colours_on = false;

bool no_color_requested() {
    const char* value = std::getenv("NO_COLOR");
    return value && *value;
}

}  // namespace

bool colours_enabled() { return colours_on; }

void check_terminal(const char* term) {
    const char* name = term ? term : std::getenv("TERM");
    const std::string shown = name && *name ? "TERM=" + std::string(name) : "TERM is not set";
    int status = 0;
    // Reads the terminal description only; nothing is sent to the terminal. A screen
    // already running keeps its own description.
    TERMINAL* const running = cur_term;
    if (setupterm(name, -1, &status) != OK) {
        set_curterm(running);
        throw std::runtime_error("Cannot use " + shown + ": unknown terminal type.");
    }
    const char* cup = tigetstr(const_cast<char*>("cup"));
    const bool addressable = cup && cup != reinterpret_cast<const char*>(-1);
    del_curterm(cur_term);
    set_curterm(running);
    if (!addressable)
        throw std::runtime_error("Cannot use " + shown + ": it cannot move the cursor.");
}

CursesSetupTeardown::CursesSetupTeardown() { start(stdout, stdin, nullptr); }

CursesSetupTeardown::CursesSetupTeardown(FILE* out, FILE* in, const char* term) { start(out, in, term); }

void CursesSetupTeardown::start(FILE* out, FILE* in, const char* term) {
    std::setlocale(LC_ALL, "");
    check_terminal(term);
    // newterm rather than initscr: initscr ends the process on an unusable terminal,
    // before any destructor could run.
    screen = newterm(term, out, in);
    if (!screen) {
        const char* name = term ? term : std::getenv("TERM");
        throw std::runtime_error("Error opening terminal: " + std::string(name ? name : "(TERM not set)") + ".");
    }
    colours_on = has_colors() && !no_color_requested();
    if (colours_on) {
        start_color();
        use_default_colors();
        short pair = 1;
        for (const auto& colours : palette) init_pair(pair++, colours.foreground, colours.background);
    }
    noecho();
    cbreak();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    curs_set(0);
    // A lone Escape would otherwise hold the event loop for a second while curses waits
    // for the rest of a key sequence.
    set_escdelay(25);
}

CursesSetupTeardown::~CursesSetupTeardown() {
    endwin();
    delscreen(screen);
}

}  // namespace yv
