#pragma once

// A position in a window: x is the column, y the row.
struct Vec {
    int x;
    int y;

    Vec(int new_x, int new_y) : x(new_x), y(new_y) {}
};
