#pragma once

#include <streambuf>

#include <boost/noncopyable.hpp>

#include <curses.h>

namespace yv {

// Hands every character written to it to a curses window, at the window's cursor and
// with its current attributes. There is no put area, so nothing waits in a buffer.
class CursesStreamBuf : public std::wstreambuf, public virtual boost::noncopyable {
public:
    explicit CursesStreamBuf(WINDOW* win) : win(win) {}
    virtual ~CursesStreamBuf() = default;

    // The window written to; null when curses could not make one, and then output is dropped.
    WINDOW* win;
    // When set, nothing is ever written in the window's last column, so the cursor never
    // wraps or scrolls.
    bool nowrap = false;

    // The cursor was placed somewhere else, so the next character is written there.
    void cursor_moved() { full = false; }
    // Writes one line-drawing character by the same rules as text.
    void put_line(const cchar_t* ch);

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char_type* s, std::streamsize n) override;

private:
    // Writes one cell with `put` unless the rules above drop it.
    template <typename Put>
    void put_cell(Put put);

    // The window's bottom-right cell has been written and the cursor is still there.
    bool full = false;
};

}  // namespace yv
