#pragma once

#include <string>
#include <vector>

#include "Window.h"

namespace yv {

// A box over the board listing every key and mouse action. It draws into a window of
// its own, centred on the screen, and stays up until closed. On a screen too narrow for
// its two columns each action goes under its keys; on one too short it scrolls.
class HelpOverlay {
public:
    HelpOverlay() : box(0, 0, 0, 0) {}

    // Shows the box, from its top, on a screen of `cols` x `lines`.
    void open(int cols, int lines);
    // What was under the box is the owner's to draw again.
    void close() { shown = false; }
    bool visible() const { return shown; }
    // Places the box for a screen of `cols` x `lines` and draws it on top.
    void draw(int cols, int lines);
    // Up, Down, PgUp, PgDn, Home and End move through a box that does not show every line
    // (true: the key was for it, and the box is to be drawn again); any other key, or any
    // key when every line shows, is not.
    bool scroll_key(int key);

    static int width();
    static int height();

private:
    // The box's lines inside a frame `inner` columns wide.
    static std::vector<std::string> lines(int inner);

    Window box;
    bool shown = false;
    // The first line shown, and how many show at once of how many.
    int top = 0;
    int shown_rows = 0;
    int total_rows = 0;
};

}  // namespace yv
