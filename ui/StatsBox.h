#pragma once

#include <string>
#include <vector>

#include "Roster.h"
#include "Window.h"

namespace yv {

// A box over the board with what the players of the score table have done besides
// scoring: chunks cleared, right flags and time played, our own line bold. It is drawn
// from the lines this client has when it opens, centred, and any key closes it.
class StatsBox {
public:
    StatsBox() : box(0, 0, 0, 0) {}

    // Shows the box for `roster` on a screen of `cols` x `lines`.
    void open(const Roster& roster, int cols, int lines);
    // What was under the box is the owner's to draw again.
    void close() { shown = false; }
    bool visible() const { return shown; }
    void draw(int cols, int lines);

    // The text of the box, a heading first; our own line is `own` (-1 when not listed).
    // A roster without statistics (none counted yet, or a server that keeps none) says so.
    static std::vector<std::wstring> text(const Roster& roster, int* own = nullptr);

private:
    Window box;
    bool shown = false;
    std::vector<std::wstring> rows;
    int own_row = -1;
};

}  // namespace yv
