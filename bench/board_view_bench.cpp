// A full redraw of the board view against a bare loop that writes the same cells
// straight through curses, on an 80 x 24 and a 250 x 70 screen. Output goes to
// /dev/null with the escape sequences of xterm-256color.

#include <cstdio>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "Board.h"
#include "BoardView.h"
#include "CursesSetupTeardown.h"
#include "Window.h"

namespace {

using namespace yv;

// The main window of a terminal of the given size with the sidebar shown, over a board
// with every kind of square.
struct Scene {
    Scene(int cols, int lines)
        : out(std::fopen("/dev/null", "w")), in(std::fopen("/dev/null", "r")), cst(out, in, "xterm-256color") {
        resize_term(lines, cols);
        main.emplace(0, 0, cols - 21, lines - 1);
        main->nowrap = true;
        sidebar.emplace(cols - 21, 0, 20, lines - 1);
        board.set_client_mode(true);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> kind(0, 11);
        for (int cx = -8; cx < 8; ++cx)
            for (int cy = -8; cy < 8; ++cy) {
                Chunk chunk;
                for (auto& row : chunk.chunk)
                    for (auto& square : row) {
                        int k = kind(random);
                        if (k < 4) continue;  // closed
                        square.state = k == 4 ? SquareState::FLAGGED : SquareState::OPENED;
                        square.number = static_cast<uint8_t>(k - 4);
                        square.is_mine = k == 11;
                    }
                board.add_chunk(Coordinates(cx, cy), chunk);
            }
        view.emplace(cursor, *main, *sidebar, ev, ev, ev);
        view->center_cursor(0, 0);
        others[1] = CursorData{3, -2, 0, 0, 3};
    }

    ~Scene() {
        view.reset();
        main.reset();
        sidebar.reset();
    }

    FILE* out;
    FILE* in;
    CursesSetupTeardown cst;
    std::optional<Window> main;
    std::optional<Window> sidebar;
    Board board{ChunkGenerator(0, 0)};
    CursorData cursor;
    SquareEvent ev;
    std::optional<BoardView> view;
    CursorMap others;
};

void BM_BoardViewRedraw(benchmark::State& state) {
    Scene scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) scene.view->draw_main(scene.board, scene.others);
    state.SetItemsProcessed(state.iterations() * (scene.main->cols / 3) * scene.main->lines);
}

// What the view puts on the screen, cell by cell, written back with one call per square.
void BM_BareCursesLoop(benchmark::State& state) {
    Scene scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    scene.view->draw_main(scene.board, scene.others);
    WINDOW* win = scene.main->win;
    struct SquareCells {
        int x, y;
        attr_t attrs;
        short pair;
        wchar_t text[4];
    };
    std::vector<SquareCells> squares;
    for (int y = 0; y < scene.main->lines; ++y)
        for (int x = 0; x < scene.main->cols / 3; ++x) {
            SquareCells s{x, y, 0, 0, {}};
            for (int i = 0; i < 3; ++i) {
                cchar_t cc;
                mvwin_wch(win, y, 3 * x + i, &cc);
                wchar_t chars[CCHARW_MAX + 1] = {};
                getcchar(&cc, chars, &s.attrs, &s.pair, nullptr);
                s.text[i] = chars[0];
            }
            squares.push_back(s);
        }
    for (auto _ : state) {
        werase(win);
        for (const SquareCells& s : squares) {
            wattr_set(win, s.attrs, s.pair, nullptr);
            mvwaddnwstr(win, s.y, 3 * s.x, s.text, 3);
        }
        wattr_set(win, 0, 0, nullptr);
        wrefresh(win);
        wrefresh(win);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(squares.size()));
}

BENCHMARK(BM_BoardViewRedraw)->Args({80, 24})->Args({250, 70});
BENCHMARK(BM_BareCursesLoop)->Args({80, 24})->Args({250, 70});

}  // namespace
