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

}  // namespace yv
