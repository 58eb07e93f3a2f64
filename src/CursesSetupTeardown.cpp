#include "yv/CursesSetupTeardown.h"

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>

namespace yv {
namespace {

struct PairColours {
    short foreground;
    short background;
};

// Pair n is entry n - 1; the views refer to pairs by number.
constexpr PairColours palette[] = {
    {COLOR_WHITE, -1},         {COLOR_BLUE, -1},          {COLOR_CYAN, -1},          {COLOR_GREEN, -1},
    {COLOR_MAGENTA, -1},       {COLOR_RED, -1},           {COLOR_BLACK, COLOR_WHITE}, {COLOR_BLUE, COLOR_WHITE},
    {COLOR_CYAN, COLOR_WHITE}, {COLOR_GREEN, COLOR_WHITE}, {COLOR_MAGENTA, COLOR_WHITE}, {COLOR_RED, COLOR_WHITE},
    {COLOR_BLACK, COLOR_RED},  {COLOR_BLUE, COLOR_RED},   {COLOR_CYAN, COLOR_RED},   {COLOR_GREEN, COLOR_RED},
    {COLOR_MAGENTA, COLOR_RED}, {COLOR_WHITE, COLOR_RED},  {COLOR_BLACK, COLOR_GREEN},
};

}  // namespace

CursesSetupTeardown::CursesSetupTeardown() { start(stdout, stdin, nullptr); }

CursesSetupTeardown::CursesSetupTeardown(FILE* out, FILE* in, const char* term) { start(out, in, term); }

void CursesSetupTeardown::start(FILE* out, FILE* in, const char* term) {
    std::setlocale(LC_ALL, "");
    // newterm rather than initscr: initscr ends the process on an unusable terminal,
    // before any destructor could run.
    screen = newterm(term, out, in);
    if (!screen) {
        const char* name = term ? term : std::getenv("TERM");
        throw std::runtime_error("Error opening terminal: " + std::string(name ? name : "(TERM not set)") + ".");
    }
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    if (has_colors()) {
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
