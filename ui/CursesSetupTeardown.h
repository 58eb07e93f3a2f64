#pragma once

#include <cstdio>

#include <curses.h>

namespace yv {

// The lifetime of curses mode: the constructor sets the locale, starts curses on the
// terminal, defines the colour pairs and the input modes; the destructor restores the
// terminal. It must outlive every Window.
struct CursesSetupTeardown {
    // Curses on standard input and output. Throws std::runtime_error when the terminal
    // cannot be used.
    CursesSetupTeardown();
    // Curses on the given streams with terminal type `term` (null: $TERM), for programs
    // that drive a terminal other than their own.
    CursesSetupTeardown(FILE* out, FILE* in, const char* term = nullptr);
    ~CursesSetupTeardown();
    CursesSetupTeardown(const CursesSetupTeardown&) = delete;
    CursesSetupTeardown& operator=(const CursesSetupTeardown&) = delete;

private:
    void start(FILE* out, FILE* in, const char* term);

    SCREEN* screen = nullptr;
};

// True when the views may draw in colour: the terminal has colours and NO_COLOR is not
// set to a non-empty value.
bool colours_enabled();

// Throws std::runtime_error, before anything is written to the terminal, when the
// terminal type `term` (null: $TERM) is unknown or cannot move the cursor.
void check_terminal(const char* term);

}  // namespace yv
