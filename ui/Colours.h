#pragma once

#include <curses.h>

namespace yv {

// The colour pairs every view draws with, in one place. Pair n is palette entry n - 1;
// -1 is the terminal's own background.
struct PairColours {
    short foreground;
    short background;
};

inline constexpr PairColours palette[] = {
    {COLOR_WHITE, -1},         {COLOR_BLUE, -1},          {COLOR_CYAN, -1},          {COLOR_GREEN, -1},
    {COLOR_MAGENTA, -1},       {COLOR_RED, -1},           {COLOR_BLACK, COLOR_WHITE}, {COLOR_BLUE, COLOR_WHITE},
    {COLOR_CYAN, COLOR_WHITE}, {COLOR_GREEN, COLOR_WHITE}, {COLOR_MAGENTA, COLOR_WHITE}, {COLOR_RED, COLOR_WHITE},
    {COLOR_BLACK, COLOR_RED},  {COLOR_BLUE, COLOR_RED},   {COLOR_CYAN, COLOR_RED},   {COLOR_GREEN, COLOR_RED},
    {COLOR_MAGENTA, COLOR_RED}, {COLOR_WHITE, COLOR_RED},  {COLOR_BLACK, COLOR_GREEN},
};

namespace colour {

// The terminal's default colours.
inline constexpr short plain = 0;
inline constexpr short blue = 2;
inline constexpr short cyan = 3;
inline constexpr short green = 4;
inline constexpr short magenta = 5;
inline constexpr short red = 6;
inline constexpr short red_on_white = 12;
inline constexpr short black_on_red = 13;
inline constexpr short black_on_green = 19;

// What each is used for.
inline constexpr short chunk_border = black_on_red;
inline constexpr short overflagged = black_on_red;
inline constexpr short closed_chunk_edge = red_on_white;
inline constexpr short open_chunk_edge = red;
inline constexpr short chunk_finished = black_on_green;
inline constexpr short chunk_in_progress = chunk_border;
// Pairs past the fixed palette, made at start-up for the colours the terminal has (see
// inks::Ink): the digits 1 to 8, the flag, then one per player colour.
inline constexpr short first_number = 20;
inline constexpr short flag = first_number + 8;
inline constexpr short first_player = flag + 1;
inline constexpr short player_pairs = 8;
inline constexpr short pairs_in_use = first_player + player_pairs;

// The digit of an opened square, by its number; past 8 as 5.
inline constexpr short number[16] = {plain,
                                     first_number,
                                     first_number + 1,
                                     first_number + 2,
                                     first_number + 3,
                                     first_number + 4,
                                     first_number + 5,
                                     first_number + 6,
                                     first_number + 7,
                                     first_number + 4,
                                     first_number + 4,
                                     first_number + 4,
                                     first_number + 4,
                                     first_number + 4,
                                     first_number + 4,
                                     first_number + 4};

constexpr bool is(short pair, short foreground, short background) {
    return palette[pair - 1].foreground == foreground && palette[pair - 1].background == background;
}
static_assert(is(blue, COLOR_BLUE, -1) && is(cyan, COLOR_CYAN, -1) && is(green, COLOR_GREEN, -1) &&
              is(magenta, COLOR_MAGENTA, -1) && is(red, COLOR_RED, -1) && is(red_on_white, COLOR_RED, COLOR_WHITE) &&
              is(black_on_red, COLOR_BLACK, COLOR_RED) && is(black_on_green, COLOR_BLACK, COLOR_GREEN));

}  // namespace colour

}  // namespace yv
