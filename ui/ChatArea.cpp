#include "ChatArea.h"

#include <algorithm>

#include "NameFit.h"
#include "TextWrap.h"

namespace yv {

namespace {

constexpr wchar_t NO_BREAK_SPACE = L'\u00a0';
constexpr const wchar_t* BIG_TITLE = L" Chat - M hides it ";

}  // namespace

std::vector<ChatArea::Row> ChatArea::layout(const std::deque<ChatEntry>& lines, const SenderOf& sender, int cols,
                                            int rows) {
    std::vector<Row> out;
    if (cols < 2 || rows < 1) return out;
    // A name takes at most a third of the row, so its line's text starts on its row.
    const int name_cols = std::max(1, std::min(MESSAGE_NAME_COLUMNS, cols / 3));
    for (auto line = lines.rbegin(); line != lines.rend() && static_cast<int>(out.size()) < rows; ++line) {
        const Sender who = sender(*line);
        std::wstring name = fit_name(widen(who.label), name_cols);
        // The name and its colon are wrapped as one word.
        std::replace(name.begin(), name.end(), L' ', NO_BREAK_SPACE);
        const std::wstring whole = name + L": " + screen_text(line->text);
        std::vector<std::wstring> wrapped = wrap_text(whole, cols);
        std::vector<Row> own;
        for (std::size_t i = 0; i < wrapped.size(); ++i) {
            std::wstring text = std::move(wrapped[i]);
            std::replace(text.begin(), text.end(), NO_BREAK_SPACE, L' ');
            Row row;
            if (i == 0) {
                row.name = text.substr(0, name.size());
                row.colour = who.colour;
                text.erase(0, name.size());
            }
            row.text = std::move(text);
            own.push_back(std::move(row));
        }
        // The newest rows of the line when it does not fit whole.
        const std::size_t room = static_cast<std::size_t>(rows) - out.size();
        if (own.size() > room) own.erase(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(own.size() - room));
        out.insert(out.begin(), own.begin(), own.end());
    }
    return out;
}

std::optional<ChatArea::Clock::time_point> ChatArea::draw(Window& board, const std::deque<ChatEntry>& lines,
                                                          const SenderOf& sender, Clock::time_point now) const {
    if (!fits(board.lines) || board.cols < 2) return std::nullopt;
    std::optional<Clock::time_point> fades;
    std::vector<Row> rows;
    if (big) {
        rows = layout(lines, sender, board.cols, board.lines - 1);
        const int top = board.lines - 1 - static_cast<int>(rows.size());
        // A rule over the box, with its title; the rows under it are cleared whole.
        board << Move(Vec(0, top));
        for (int x = 0; x < board.cols; ++x) board << Line(WACS_HLINE);
        board << Move(Vec(1, top)) << std::wstring(BIG_TITLE).substr(0, static_cast<std::size_t>(board.cols - 1));
        for (int i = 0; i < static_cast<int>(rows.size()); ++i)
            board << Move(Vec(0, top + 1 + i)) << std::wstring(static_cast<std::size_t>(board.cols), L' ');
    } else {
        std::deque<ChatEntry> recent;
        for (const ChatEntry& line : lines) {
            if (now - line.at >= SHOWN_FOR) continue;
            recent.push_back(line);
            if (!fades) fades = line.at + SHOWN_FOR;
        }
        rows = layout(recent, sender, board.cols, SMALL_ROWS);
    }
    const int first = board.lines - static_cast<int>(rows.size());
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const Row& row = rows[static_cast<std::size_t>(i)];
        const int columns = text_columns(row.name) + text_columns(row.text);
        // The board stays drawn beside the text; a space after it sets it apart.
        board << Move(Vec(0, first + i));
        if (!row.name.empty()) {
            const chtype looks = A_BOLD | (row.colour ? COLOR_PAIR(row.colour) : 0);
            board << AttrOn(looks) << row.name << AttrOff(looks);
        }
        board << row.text;
        if (columns < board.cols) board << L" ";
    }
    board << Refresh;
    return fades;
}

}  // namespace yv
