#include "Sidebar.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "NameFit.h"


namespace yv {
namespace {

constexpr int WIDTH = 20;
// Columns inside a box, between its edges.
constexpr int INSIDE = WIDTH - 2;

// Keys as they are typed.
const wchar_t* const help_rows[] = {
    L" Open       Space ", L" Flag           f ", L" Centre         c ", L" Chunk view     v ",
    L" Goto origin    0 ", L" Next player  n N ", L" Show chunks    b ", L" Save image     p ",
    L" Toggle sidebar t ", L" Quit           q ",
};
constexpr int HELP_ROWS = 4 + static_cast<int>(std::size(help_rows));  // title, edges, blank
// The players' box without players: title, edges, blank.
constexpr int CLIENTS_FRAME = 4;
constexpr int INFORMATION_ROWS = 8;
// Title row and edges (the last box needs no blank row after it).
constexpr int SCORE_FRAME = 3;
// The names in the players' box, on our own line and in the score table.
constexpr int LISTED_NAME = INSIDE - 3;
constexpr int OWN_NAME = 12;
constexpr int SCORE_NAME = 7;

// `text` cut or padded to exactly `cols` terminal columns (wide characters take two).
std::wstring fit(const std::wstring& text, int cols) {
    std::wstring out;
    int used = 0;
    for (wchar_t c : text) {
        const int w = columns_of(c);
        if (used + w > cols) break;
        out.push_back(c);
        used += w;
    }
    out.append(static_cast<size_t>(cols - used), L' ');
    return out;
}

// A player's name cut the one way names are, then padded to `cols` columns.
std::wstring name_in(std::string_view name, int cols) { return fit(fit_name(widen(name), cols), cols); }

// A count in at most `cols` columns: 12345 becomes "12k" when it does not fit.
std::wstring compact(int64_t n, int cols) {
    std::wstring text = std::to_wstring(n);
    for (const wchar_t* unit : {L"k", L"M", L"G", L"T"}) {
        if (static_cast<int>(text.size()) <= cols) break;
        n /= 1000;
        text = std::to_wstring(n) + unit;
    }
    return std::wstring(static_cast<size_t>(std::max(0, cols - static_cast<int>(text.size()))), L' ') + text;
}

// "45s", "12m", "3h", "2d": one unit, to fit " last seen 59m ago" in the box.
std::wstring seen_ago(std::chrono::steady_clock::duration d) {
    const long long s = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
    if (s < 60) return std::to_wstring(s) + L"s";
    if (s < 3600) return std::to_wstring(s / 60) + L"m";
    if (s < 86400) return std::to_wstring(s / 3600) + L"h";
    return std::to_wstring(s / 86400) + L"d";
}

std::wstring coordinates(const Coordinates& c) { return std::to_wstring(c.x()) + L", " + std::to_wstring(c.y()); }

// Writes the sidebar row by row; rows past the window are dropped.
class Rows {
public:
    explicit Rows(Window& w) : w(w) {}

    bool room() const { return row < w.lines; }
    void plain(const std::wstring& text) {
        if (room()) w << Move(Vec(0, row)) << fit(text, WIDTH);
        ++row;
    }
    void edge(bool top) {
        if (room()) {
            w << Move(Vec(0, row)) << Line(top ? WACS_ULCORNER : WACS_LLCORNER);
            for (int i = 0; i < INSIDE; ++i) w << Line(WACS_HLINE);
            w << Line(top ? WACS_URCORNER : WACS_LRCORNER);
        }
        ++row;
        if (!top) ++row;  // a blank row after a box
    }
    // A row inside a box: the left edge, then the caller's text, then the right edge.
    template <typename F>
    void boxed_with(F&& write_inside) {
        if (room()) {
            w << Move(Vec(0, row)) << Line(WACS_VLINE);
            write_inside();
            w << Move(Vec(WIDTH - 1, row)) << Line(WACS_VLINE);
        }
        ++row;
    }
    void boxed(const std::wstring& text) {
        boxed_with([&] { w << fit(text, INSIDE); });
    }

    Window& w;
    int row = 0;
};

void draw_clients(Rows& rows, const SidebarContent& content, const SidebarPlan& plan) {
    Window& w = rows.w;
    rows.plain(L"       Clients      ");
    rows.edge(true);
    const std::vector<int> ids = content.roster.in_order(content.cursors);
    // While the server is gone the players are dimmed, with how long ago they were seen.
    const auto unseen = content.roster.unseen_since();
    const chtype dim = unseen ? A_DIM : A_NORMAL;
    for (int i = 0; i < plan.players && i < static_cast<int>(ids.size()); ++i) {
        const CursorData& c = content.cursors.at(ids[i]);
        rows.boxed_with([&] {
            w << L" " << Colour(static_cast<short>(c.color)) << L"o " << ColourEnd << AttrOn(dim)
              << name_in(content.roster.label(ids[i]), LISTED_NAME) << AttrOff(dim);
        });
        if (unseen)
            rows.boxed(L" last seen " + seen_ago(std::chrono::steady_clock::now() - *unseen) + L" ago");
        else
            rows.boxed(L"   (" + coordinates(Coordinates(c.x, c.y)) + L")");
    }
    if (plan.more) rows.boxed(L" +" + std::to_wstring(ids.size() - static_cast<size_t>(plan.players)) + L" more");
    rows.edge(false);
    // Watchers take the blank row under the box: they are no players to list.
    if (content.roster.watching > 0 && rows.row - 1 < w.lines)
        w << Move(Vec(0, rows.row - 1)) << fit(L" " + std::to_wstring(content.roster.watching) + L" watching", WIDTH);
}

void draw_information(Rows& rows, const SidebarContent& content, bool mines_line) {
    rows.plain(L"     Information    ");
    rows.edge(true);
    rows.boxed(L" Chunk " + coordinates(content.chunk));
    rows.boxed(L" Pos " + coordinates(content.position));
    rows.boxed(L" Cleared " + std::to_wstring(content.progress.cleared) + L"/" + std::to_wstring(content.progress.known));
    rows.boxed(L" Flags " + std::to_wstring(content.progress.flags));
    if (mines_line) rows.boxed(L" Mines left " + std::to_wstring(content.mines_left.value_or(0)));
    rows.edge(false);
}

void draw_score(Rows& rows, const SidebarContent& content, const SidebarPlan& plan) {
    Window& w = rows.w;
    rows.plain(L"  Score    open   * ");
    rows.edge(true);
    const std::vector<ScoreLine> table = content.roster.score_table(static_cast<size_t>(plan.score_lines));
    for (const ScoreLine& line : table) {
        const chtype own = line.name == content.roster.own_name ? A_BOLD : A_NORMAL;
        rows.boxed_with([&] {
            w << AttrOn(own) << L" " << name_in(line.name, SCORE_NAME) << L" " << compact(line.squares_opened, 5)
              << L" " << compact(line.mines_hit, 3) << AttrOff(own);
        });
    }
    const std::size_t hidden = content.roster.score_lines() - std::min(table.size(), content.roster.score_lines());
    if (plan.score_more && hidden > 0) rows.boxed(L" +" + std::to_wstring(hidden) + L" more");
    rows.edge(false);
}

}  // namespace

std::optional<int> mines_left_in(const Chunk& chunk, std::optional<int> mines) {
    if (!mines) return std::nullopt;
    int flags = 0;
    for (int y = 0; y < CHUNK_SIZE; ++y)
        for (int x = 0; x < CHUNK_SIZE; ++x) flags += chunk.get(x, y).state == SquareState::FLAGGED;
    return *mines - flags;
}

SidebarPlan plan_sidebar(int rows, int players, std::size_t score_lines) {
    SidebarPlan plan;
    const int lines = static_cast<int>(std::min<std::size_t>(score_lines, INT32_MAX));
    // The leader and our own line (one when we lead or are alone), and a count of the rest.
    const int score_least = std::min(lines, 2);
    const bool score_cut = lines > score_least;
    const int score_rows = lines == 0 ? 0 : SCORE_FRAME + score_least + (score_cut ? 1 : 0);
    // With players, their box holds at least the "+N more" row.
    const int clients_least = CLIENTS_FRAME + (players > 0 ? 1 : 0);
    int spare = rows - (3 + clients_least + INFORMATION_ROWS + score_rows);
    if (spare < 0) {
        plan.hint = false;
        ++spare;
    }
    if (spare < 0) {
        plan.clients = false;
        spare += clients_least;
    }
    if (plan.clients && players > 0) {
        if (2 * players - 1 <= spare) {
            plan.players = players;
            spare -= 2 * players - 1;
        } else {
            plan.more = true;
            plan.players = std::max(0, spare / 2);
            spare -= 2 * plan.players;
        }
    }
    if (lines > 0) {
        plan.score_lines = score_least;
        // When the rest all fit, the count's row holds one of them.
        const int rest = lines - score_least;
        if (score_cut && rest - 1 <= spare) {
            plan.score_lines = lines;
            spare -= rest - 1;
        } else if (score_cut) {
            plan.score_lines += std::max(spare, 0);
            spare = std::min(spare, 0);
            plan.score_more = true;
        }
    }
    // The help replaces its one-row hint.
    plan.help = plan.hint && spare >= HELP_ROWS - 1;
    return plan;
}

void draw_sidebar_of(Window& sidebar, const SidebarContent& content) {
    sidebar << Erase;
    if (!sidebar.win) return;
    const int players = static_cast<int>(content.cursors.size());
    SidebarPlan plan = plan_sidebar(sidebar.lines, players, content.roster.score_lines());
    // The mines line takes a row from the players and the score, but only while the
    // players' box still fits: on a terminal shorter than that it is left out.
    bool mines_line = content.mines_left.has_value();
    if (mines_line) {
        const SidebarPlan tighter = plan_sidebar(sidebar.lines - 1, players, content.roster.score_lines());
        if (tighter.clients) plan = tighter;
        else mines_line = false;
    }
    Rows rows(sidebar);
    rows.plain(L"        Yarv        ");
    if (rows.room()) {
        const std::string own = content.roster.own_label();
        const chtype own_looks = A_BOLD | (content.own_colour ? COLOR_PAIR(content.own_colour) : 0);
        sidebar << Move(Vec(0, rows.row)) << L" You: " << AttrOn(own_looks) << L"o" << AttrOff(own_looks) << L" "
                << name_in(own.empty() ? "-" : own, OWN_NAME);
    }
    ++rows.row;
    if (plan.help) {
        rows.plain(L"        Help        ");
        rows.edge(true);
        for (const wchar_t* row : help_rows) rows.boxed(row);
        rows.edge(false);
    } else if (plan.hint) {
        rows.plain(L"  ? shows the keys  ");
    }
    if (plan.clients) draw_clients(rows, content, plan);
    draw_information(rows, content, mines_line);
    if (plan.score_lines > 0) draw_score(rows, content, plan);
    sidebar << Refresh;
}

}  // namespace yv
