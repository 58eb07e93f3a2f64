#include "yv/CursesStreamBuf.h"

namespace yv {

CursesStreamBuf::int_type CursesStreamBuf::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    if (!win) return ch;
    if (nowrap && getcurx(win) >= getmaxx(win) - 1) return ch;
    wchar_t c = traits_type::to_char_type(ch);
    waddnwstr(win, &c, 1);
    return ch;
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
    if (fit > 0) waddnwstr(win, s, static_cast<int>(fit));
    return n;
}

}  // namespace yv
