#pragma once

#include <functional>

#include <boost/noncopyable.hpp>

#include "CursesStream.h"

namespace yv {

// A curses window that is written like a stream and remembers the geometry it was last
// given. Destroying it leaves the curses window to the end of curses mode.
class Window : public CursesStream, public virtual boost::noncopyable {
public:
    Window(int sx, int sy, int ex, int ey);
    Window();
    explicit Window(WINDOW* win);

    // A geometry that does not fit on the screen leaves the window without a curses
    // window (output is dropped) until a later resize that fits.
    void resize(int x, int y, int cols, int lines);
    int getx();
    int gety();
    void remove();

    int startx = 0;
    int starty = 0;
    int lines = 0;
    int cols = 0;
    std::function<void(Window&)> refresh_fn;
};

}  // namespace yv
