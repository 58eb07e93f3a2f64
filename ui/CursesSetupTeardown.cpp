#include "CursesSetupTeardown.h"

#include <clocale>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Colours.h"
#include "Inks.h"

// Last: it defines short macros (lines, columns) that other headers would trip over.
#include <term.h>

namespace yv {
namespace {

bool colours_on = false;

// The digits, the flag and the players in the colours this terminal has: the cube's on
// one of 256 colours (the board image's too), the basic ones otherwise.
void init_board_pairs() {
    if (COLOR_PAIRS < colour::pairs_in_use) return;
    const bool cube = COLORS >= 256;
    const auto ink = [cube](const inks::Ink& i) { return cube ? i.cube : i.basic; };
    for (int n = 1; n <= 8; ++n) init_pair(colour::number[n], ink(inks::number_ink[n]), -1);
    init_pair(colour::flag, ink(inks::flag_ink), -1);
    const auto players = inks::player_colours(COLORS);
    for (std::size_t i = 0; i < players.size() && i < colour::player_pairs; ++i)
        init_pair(static_cast<short>(colour::first_player + i), players[i], -1);
}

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
        init_board_pairs();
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
