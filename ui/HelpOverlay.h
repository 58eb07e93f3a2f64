#pragma once

#include "Window.h"

namespace yv {

// A box over the board listing every key and mouse action. It draws into a window of
// its own, centred on the screen and cut to it when the screen is small, and stays up
// until closed.
class HelpOverlay {
public:
    HelpOverlay() : box(0, 0, 0, 0) {}

    // Shows the box on a screen of `cols` x `lines`.
    void open(int cols, int lines);
    // What was under the box is the owner's to draw again.
    void close() { shown = false; }
    bool visible() const { return shown; }
    // Places the box for a screen of `cols` x `lines` and draws it on top.
    void draw(int cols, int lines);

    static int width();
    static int height();

private:
    Window box;
    bool shown = false;
};

}  // namespace yv
