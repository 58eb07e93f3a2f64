#include "CursesStream.h"

#include <cwchar>
#include <string>

namespace yv {

CursesStream& CursesStream::operator<<(std::string_view text) {
    std::wstring wide;
    std::mbstate_t state{};
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        wchar_t c;
        size_t used = std::mbrtowc(&c, p, left, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            // A byte that is not text in this locale still takes a place on the screen.
            wide.push_back(L'\uFFFD');
            state = std::mbstate_t{};
            used = 1;
        } else if (used == 0) {
            used = 1;
        } else {
            wide.push_back(c);
        }
        p += used;
        left -= used;
    }
    static_cast<std::wostream&>(*this) << wide;
    return *this;
}

CursesStream& operator<<(CursesStream& stream, const Move& move) {
    WINDOW* win = stream;
    if (!win || (getcury(win) == move.pos.y && getcurx(win) == move.pos.x)) return stream;
    if (wmove(win, move.pos.y, move.pos.x) == OK) stream.cursor_moved();
    return stream;
}

CursesStream& operator<<(CursesStream& stream, const AttrOn& attr) {
    wattron(stream, attr.ch);
    return stream;
}

CursesStream& operator<<(CursesStream& stream, const AttrOff& attr) {
    wattroff(stream, attr.ch);
    return stream;
}

CursesStream& operator<<(CursesStream& stream, const Line& line) {
    stream.put_line(line.ch);
    return stream;
}

CursesStream& operator<<(CursesStream& stream, const Colour& colour) {
    wcolor_set(stream, colour.pair, nullptr);
    return stream;
}

CursesStream& ColourEnd(CursesStream& stream) {
    wcolor_set(stream, 0, nullptr);
    return stream;
}

CursesStream& Erase(CursesStream& stream) {
    werase(stream);
    stream.cursor_moved();
    return stream;
}

CursesStream& Refresh(CursesStream& stream) {
    wrefresh(stream);
    return stream;
}

}  // namespace yv
