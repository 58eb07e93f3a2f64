#include "CursesStreamBuf.h"

namespace yv {

template <typename Put>
void CursesStreamBuf::put_cell(Put put) {
    if (!win) return;
    const int x = getcurx(win);
    const int maxx = getmaxx(win);
    if (nowrap && x >= maxx - 1) return;
    // Curses writes the bottom-right cell but cannot move past it, so everything after
    // would pile up there: once it is written, text that runs on is cut instead.
    const bool at_corner = x == maxx - 1 && getcury(win) == getmaxy(win) - 1;
    if (!at_corner) full = false;
    else if (full) return;
    if (put() == ERR && at_corner) full = true;
}

CursesStreamBuf::int_type CursesStreamBuf::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    wchar_t c = traits_type::to_char_type(ch);
    put_cell([&] { return waddnwstr(win, &c, 1); });
    return ch;
}

void CursesStreamBuf::put_line(const cchar_t* ch) {
    put_cell([&] { return wadd_wch(win, ch); });
}

// A run of printable ASCII that stays on the cursor's row goes to curses in one call:
// it lands exactly where the characters would one by one, and redrawing a board writes
// thousands of such runs. Anything else takes the one-by-one path.
std::streamsize CursesStreamBuf::xsputn(const char_type* s, std::streamsize n) {
    if (!win) return n;
    for (std::streamsize i = 0; i < n; ++i)
        if (s[i] < L' ' || s[i] > L'~') return std::wstreambuf::xsputn(s, n);
    std::streamsize room = getmaxx(win) - getcurx(win);
    if (nowrap) --room;
    else if (n >= room) return std::wstreambuf::xsputn(s, n);
    std::streamsize fit = room < n ? room : n;
    full = false;
    if (fit > 0) waddnwstr(win, s, static_cast<int>(fit));
    return n;
}

}  // namespace yv
