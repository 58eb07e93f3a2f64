#pragma once

#include <cstddef>

#include "BoardProgress.h"
#include "Roster.h"
#include "Cursor.h"
#include "Window.h"

namespace yv {

// What fits in a sidebar of a given height. Everything else yields to the position
// box and our own line: first the key help (the ? box has it all), then score lines,
// then players, who are summed up as "+N more".
struct SidebarPlan {
    bool help = false;
    int players = 0;      // players listed
    bool more = false;    // a "+N more" row for the others
    int score_lines = 0;  // score lines shown, ours among them
};

SidebarPlan plan_sidebar(int rows, int players, std::size_t score_lines);

// Everything the sidebar shows.
struct SidebarContent {
    const Roster& roster;
    const CursorMap& cursors;
    Coordinates position;
    Coordinates chunk;
    const BoardProgress& progress;
};

// Erases and draws the whole sidebar, 20 columns wide, one row at a time: rows past the
// window's last are left out, and no text runs past its row.
void draw_sidebar_of(Window& sidebar, const SidebarContent& content);

}  // namespace yv
