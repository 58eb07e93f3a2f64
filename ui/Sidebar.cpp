#include "Sidebar.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <string>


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
// Title, our own line, the help hint, the players' box and the position box.
constexpr int CLIENTS_FRAME = 4;
constexpr int INFORMATION_ROWS = 8;
constexpr int FIXED_ROWS = 2 + 1 + CLIENTS_FRAME + INFORMATION_ROWS;
// Title row, edges and our own line.
constexpr int SCORE_FRAME = 4;

std::wstring widen(std::string_view text) {
    std::wstring wide;
    std::mbstate_t state{};
    while (!text.empty()) {
        wchar_t c;
        size_t used = std::mbrtowc(&c, text.data(), text.size(), &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            c = L'?';
            state = std::mbstate_t{};
            used = 1;
        } else if (used == 0) {
            used = 1;
        }
        wide.push_back(c);
        text.remove_prefix(used);
    }
    return wide;
}

// `text` cut or padded to exactly `cols` terminal columns (wide characters take two).
std::wstring fit(const std::wstring& text, int cols) {
    std::wstring out;
    int used = 0;
    for (wchar_t c : text) {
        const int w = std::max(::wcwidth(c), 1);
        if (used + w > cols) break;
        out.push_back(c);
        used += w;
    }
    out.append(static_cast<size_t>(cols - used), L' ');
    return out;
}

std::wstring fit(std::string_view text, int cols) { return fit(widen(text), cols); }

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
              << fit(content.roster.label(ids[i]), INSIDE - 3) << AttrOff(dim);
        });
        if (unseen)
            rows.boxed(L" last seen " + seen_ago(std::chrono::steady_clock::now() - *unseen) + L" ago");
        else
            rows.boxed(L"   (" + coordinates(Coordinates(c.x, c.y)) + L")");
    }
    if (plan.more) rows.boxed(L" +" + std::to_wstring(ids.size() - static_cast<size_t>(plan.players)) + L" more");
    rows.edge(false);
}

void draw_information(Rows& rows, const SidebarContent& content) {
    rows.plain(L"     Information    ");
    rows.edge(true);
    rows.boxed(L" Chunk " + coordinates(content.chunk));
    rows.boxed(L" Pos " + coordinates(content.position));
    rows.boxed(L" Cleared " + std::to_wstring(content.progress.cleared) + L"/" + std::to_wstring(content.progress.known));
    rows.boxed(L" Flags " + std::to_wstring(content.progress.flags));
    rows.edge(false);
}

void draw_score(Rows& rows, const SidebarContent& content, const SidebarPlan& plan) {
    Window& w = rows.w;
    rows.plain(L"  Score    open   * ");
    rows.edge(true);
    for (const ScoreLine& line : content.roster.score_table(static_cast<size_t>(plan.score_lines))) {
        const chtype own = line.name == content.roster.own_name ? A_BOLD : A_NORMAL;
        rows.boxed_with([&] {
            w << AttrOn(own) << L" " << fit(line.name, 7) << L" " << compact(line.squares_opened, 5) << L" "
              << compact(line.mines_hit, 3) << AttrOff(own);
        });
    }
    rows.edge(false);
}

}  // namespace

SidebarPlan plan_sidebar(int rows, int players, std::size_t score_lines) {
    SidebarPlan plan;
    int spare = rows - FIXED_ROWS - (score_lines > 0 ? SCORE_FRAME : 0);
    if (2 * players <= spare) {
        plan.players = players;
        spare -= 2 * players;
    } else {
        plan.more = true;
        plan.players = std::max(0, (spare - 1) / 2);
        spare -= 2 * plan.players + 1;
    }
    if (score_lines > 0) {
        const int extra = std::clamp(spare, 0, static_cast<int>(score_lines) - 1);
        plan.score_lines = 1 + extra;
        spare -= extra;
    }
    // The help replaces its one-row hint.
    plan.help = spare >= HELP_ROWS - 1;
    return plan;
}

void draw_sidebar_of(Window& sidebar, const SidebarContent& content) {
    sidebar << Erase;
    if (!sidebar.win) return;
    const SidebarPlan plan = plan_sidebar(sidebar.lines, static_cast<int>(content.cursors.size()),
                                          content.roster.score_lines());
    Rows rows(sidebar);
    rows.plain(L"        Yarv        ");
    if (rows.room()) {
        const std::string own = content.roster.own_label();
        sidebar << Move(Vec(0, rows.row)) << L" You: " << +Bold << L"o" << -Bold << L" " << fit(own.empty() ? "-" : own, 12);
    }
    ++rows.row;
    if (plan.help) {
        rows.plain(L"        Help        ");
        rows.edge(true);
        for (const wchar_t* row : help_rows) rows.boxed(row);
        rows.edge(false);
    } else {
        rows.plain(L"  ? shows the keys  ");
    }
    draw_clients(rows, content, plan);
    draw_information(rows, content);
    if (plan.score_lines > 0) draw_score(rows, content, plan);
    sidebar << Refresh;
}

}  // namespace yv
