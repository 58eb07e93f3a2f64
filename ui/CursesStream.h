#pragma once

#include <ostream>
#include <string_view>
#include <utility>

#include "CursesStreamBuf.h"
#include "Vec.h"

namespace yv {

// A wide output stream over a curses window; it is its own buffer.
class CursesStream : public CursesStreamBuf, public std::wostream {
public:
    explicit CursesStream(WINDOW* win) : CursesStreamBuf(win), std::wostream(static_cast<CursesStreamBuf*>(this)) {}
    virtual ~CursesStream() = default;

    operator WINDOW*() { return win; }

    // Returns the CursesStream itself, so the manipulators below stay available in a chain.
    template <typename T>
        requires requires(std::wostream& os, T&& val) { os << std::forward<T>(val); }
    CursesStream& operator<<(T&& val) {
        static_cast<std::wostream&>(*this) << std::forward<T>(val);
        return *this;
    }

    CursesStream& operator<<(CursesStream& (&manip)(CursesStream&)) { return manip(*this); }

    // Narrow text in the encoding of the C locale (file names, error texts).
    CursesStream& operator<<(std::string_view text);
};

struct Move {
    Vec pos;
    explicit Move(const Vec& pos) : pos(pos) {}
};

struct AttrOn {
    chtype ch;
    explicit AttrOn(const chtype& ch) : ch(ch) {}
};

struct AttrOff {
    chtype ch;
    explicit AttrOff(const chtype& ch) : ch(ch) {}
};

// An attribute that is switched on with + and off with -, so the pair reads as a bracket.
struct AttrSet {
    chtype ch;
    explicit AttrSet(const chtype& ch) : ch(ch) {}
    AttrOn operator+() const { return AttrOn(ch); }
    AttrOff operator-() const { return AttrOff(ch); }
};

// One of the terminal's line-drawing characters (WACS_VLINE, ...), written where the
// cursor is like any other character.
struct Line {
    const cchar_t* ch;
    explicit Line(const cchar_t* ch) : ch(ch) {}
};

// A colour pair (see Colours.h) for what follows, until ColourEnd or the next Colour;
// other attributes are left as they are.
struct Colour {
    short pair;
    explicit Colour(short pair) : pair(pair) {}
};

inline const AttrSet Bold(A_BOLD);
inline const AttrSet Normal(A_NORMAL);

CursesStream& operator<<(CursesStream& stream, const Move& move);
CursesStream& operator<<(CursesStream& stream, const AttrOn& attr);
CursesStream& operator<<(CursesStream& stream, const AttrOff& attr);
CursesStream& operator<<(CursesStream& stream, const Line& line);
CursesStream& operator<<(CursesStream& stream, const Colour& colour);

// Back to the terminal's default colours.
CursesStream& ColourEnd(CursesStream& stream);

CursesStream& Erase(CursesStream& stream);
CursesStream& Refresh(CursesStream& stream);

}  // namespace yv
