#pragma once

#include <cstddef>
#include <optional>

#include "BoardProgress.h"
#include "Roster.h"
#include "Cursor.h"
#include "Window.h"

namespace yv {

// What fits in a sidebar of a given height. Our own line, the position box and the
// score table's leader and our own line come first; then the players, who are summed up
// as "+N more", then further score lines (the rest counted the same way), then the key
// help (the ? box has it all). Short of even that, the help's hint goes, then the
// players' box.
struct SidebarPlan {
    bool hint = true;      // the help's one-row hint
    bool help = false;     // the key help in its place
    bool clients = true;   // the players' box
    int players = 0;       // players listed
    bool more = false;     // a "+N more" row for the others
    int score_lines = 0;   // score lines shown, ours among them
    bool score_more = false;  // a "+N more" row for the lines not shown
};

SidebarPlan plan_sidebar(int rows, int players, std::size_t score_lines);

// Everything the sidebar shows.
struct SidebarContent {
    const Roster& roster;
    const CursorMap& cursors;
    Coordinates position;
    Coordinates chunk;
    const BoardProgress& progress;
    // Our own colour pair, as the others see us.
    int own_colour = 0;
    // The mines of the cursor's chunk less its flags; unknown (an old server), no line,
    // nor on a terminal too short for the players' box.
    std::optional<int> mines_left = std::nullopt;
};

// The mines of `chunk` less the flags on it, when the count of its mines is known.
std::optional<int> mines_left_in(const Chunk& chunk, std::optional<int> mines);

// Erases and draws the whole sidebar, 20 columns wide, one row at a time: rows past the
// window's last are left out, and no text runs past its row.
void draw_sidebar_of(Window& sidebar, const SidebarContent& content);

}  // namespace yv
