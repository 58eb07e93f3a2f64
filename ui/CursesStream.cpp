/*
 * Implements the CursesStream operators. Narrow text goes through screen_text and then the wide
 * stream. Each manipulator struct maps to one curses call on the window, which the stream yields
 * when converted to WINDOW*. Move and Erase also call cursor_moved, so the buffer forgets that the
 * bottom-right cell was filled.
 */
#include "CursesStream.h"

#include "TextWrap.h"

namespace yv {

CursesStream& CursesStream::operator<<(std::string_view text) {
    // The cast selects the wostream insertion, so this does not call back into CursesStream's own
    // overloads.
    static_cast<std::wostream&>(*this) << screen_text(text);
    return *this;
}

CursesStream& operator<<(CursesStream& stream, const Move& move) {
    WINDOW* win = stream;
    // A null window is skipped. A move to where the cursor already is is skipped too, so full
    // stays set while the cursor has not left the corner.
    if (!win || (getcury(win) == move.pos.y && getcurx(win) == move.pos.x)) return stream;
    // Only a move that curses accepts resets the corner state.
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
