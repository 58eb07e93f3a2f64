#pragma once

#include "Window.h"

namespace yv {

// A box over the board listing every key and mouse action. It draws into a window of
// its own, centred on the screen and cut to it when the screen is small.
class HelpOverlay {
public:
    explicit HelpOverlay(Window& box) : box(box) {}

    // Places the box for a screen of `cols` x `lines` and draws it on top.
    void draw(int cols, int lines);

    static int width();
    static int height();

private:
    Window& box;
};

}  // namespace yv
