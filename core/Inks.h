#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace yv::inks {

// Terminal colour numbers: the eight basic ones, then 8-15 their bright forms, then the
// 6x6x6 cube of 256-colour terminals from 16 on.
namespace basic {
inline constexpr short red = 1;
inline constexpr short green = 2;
inline constexpr short yellow = 3;
inline constexpr short blue = 4;
inline constexpr short magenta = 5;
inline constexpr short cyan = 6;
}  // namespace basic

struct Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;

    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

// What a terminal of 256 colours or more shows for colour `index` of the cube (16-231).
constexpr Rgb cube_rgb(int index) {
    constexpr uint8_t level[] = {0, 95, 135, 175, 215, 255};
    const int i = index - 16;
    return Rgb{level[i / 36], level[i / 6 % 6], level[i % 6]};
}

// One colour of the board: the basic colour a terminal of 8 or 16 colours shows it in,
// and the cube colour of larger terminals, whose light the board image uses too, so
// the picture and the screen agree.
struct Ink {
    short basic;
    short cube;

    constexpr Rgb rgb() const { return cube_rgb(cube); }
};

// The digit of an opened square, by its number (0 is never drawn in colour). A square
// never counts more than 8; larger numbers come only from a broken chunk and take 5's.
inline constexpr Ink number_ink[16] = {
    {basic::blue, 33},    {basic::blue, 33},    {basic::cyan, 37},    {basic::green, 34},
    {basic::magenta, 170}, {basic::red, 196},    {basic::red, 196},    {basic::red, 196},
    {basic::magenta, 170}, {basic::red, 196},    {basic::red, 196},    {basic::red, 196},
    {basic::red, 196},    {basic::red, 196},    {basic::red, 196},    {basic::red, 196},
};
inline constexpr Ink flag_ink{basic::yellow, 208};

// The colours players are told apart by on a terminal of `colours` colours: with 256,
// eight far from each other and from the numbers and the flag; with 16, the bright
// forms; with 8 there is nothing left but the basic colours again.
std::span<const short> player_colours(int colours);

// 32-bit FNV-1a over the bytes of `text`: the same on every machine and in every run.
uint32_t fnv1a(std::string_view text);

// Which of `count` player colours the player known by `key` (its name, else its ID)
// would rather have.
std::size_t player_colour(std::string_view key, std::size_t count);

// The colours of the players known by `keys`, in that order, ourselves among them. In the
// order of their keys each takes the colour it would rather have or, when one before it
// took that, the next free one; only when every colour is taken do two share one. Every
// screen that knows the same players gives each the same colour.
std::vector<std::size_t> player_colours_of(const std::vector<std::string_view>& keys, std::size_t count);

}  // namespace yv::inks
