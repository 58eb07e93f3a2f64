/*
 * Edits one line from curses keys. Bytes 0x80 to 0xff are read as UTF-8 and assembled in pending
 * across calls until to_come reaches zero. Any other key cancels a half-built character and is
 * then either an editing key or printable ASCII. utf8 encodes the wide text back into UTF-8 bytes.
 */
#include "LineEditor.h"

#include <curses.h>

#include "Keys.h"

namespace yv {

namespace {

// The code many terminals send for Backspace, handled alongside KEY_BACKSPACE and Ctrl-H.
constexpr int KEY_DEL = 127;
constexpr int KEY_CTRL_H = 8;

}  // namespace

void LineEditor::clear() {
    text_.clear();
    cursor_ = 0;
    to_come = 0;
}

void LineEditor::insert(wchar_t c) {
    // Controls would reach the terminal as they are.
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return;
    // At the limit, further characters are dropped. The limit counts wide characters, not bytes.
    if (text_.size() >= limit) return;
    text_.insert(cursor_++, 1, c);
}

LineEditor::Outcome LineEditor::key(int ch) {
    // Curses delivers multibyte input one byte per call in this range. Function keys lie above
    // 0xff and skip this block.
    if (ch >= 0x80 && ch < 0x100) {
        if ((ch & 0xc0) == 0x80) {
            // A continuation byte, taken only when one is awaited.
            if (to_come == 0) return Outcome::ignored;
            // Each continuation byte adds six bits. For example, é arrives as 0xc3 0xa9: pending
            // starts at 0x03, then becomes (0x03 << 6) | 0x29 = 0xe9.
            pending = (pending << 6) | static_cast<char32_t>(ch & 0x3f);
            if (--to_come > 0) return Outcome::edited;
            // Surrogates are no characters; the rest fits a Linux wchar_t.
            if (pending < 0x80 || pending > 0x10ffff || (pending >= 0xd800 && pending < 0xe000)) return Outcome::ignored;
            insert(static_cast<wchar_t>(pending));
            return Outcome::edited;
        }
        // A first byte: how many follow, and the bits it holds.
        if (ch >= 0xc2 && ch < 0xe0) to_come = 1;
        else if (ch >= 0xe0 && ch < 0xf0) to_come = 2;
        else if (ch >= 0xf0 && ch < 0xf5) to_come = 3;
        else return Outcome::ignored;
        // 0x3f >> to_come keeps the payload bits of the first byte: 5 for a two-byte start, 4 for
        // three bytes, 3 for four.
        pending = static_cast<char32_t>(ch & (0x3f >> to_come));
        return Outcome::edited;
    }
    // Any other key ends a character left half typed.
    to_come = 0;
    switch (ch) {
        case '\n':
        case '\r':
        case KEY_ENTER:
            return Outcome::enter;
        case KEY_ESCAPE:
            return Outcome::escape;
        case KEY_BACKSPACE:
        case KEY_DEL:
        case KEY_CTRL_H:
            // Backspace removes the character before the cursor, and Delete removes the one under
            // it. Each is ignored at its own end of the text.
            if (cursor_ == 0) return Outcome::ignored;
            text_.erase(--cursor_, 1);
            return Outcome::edited;
        case KEY_DC:
            if (cursor_ == text_.size()) return Outcome::ignored;
            text_.erase(cursor_, 1);
            return Outcome::edited;
        // The arrows report edited even when the cursor is already at an end.
        case KEY_LEFT:
            if (cursor_ > 0) --cursor_;
            return Outcome::edited;
        case KEY_RIGHT:
            if (cursor_ < text_.size()) ++cursor_;
            return Outcome::edited;
        case KEY_HOME:
            cursor_ = 0;
            return Outcome::edited;
        case KEY_END:
            cursor_ = text_.size();
            return Outcome::edited;
        default:
            break;
    }
    // Only printable ASCII gets here. Other control bytes and unhandled codes above 0xff are
    // ignored.
    if (ch < 0x20 || ch >= 0x7f) return Outcome::ignored;
    insert(static_cast<wchar_t>(ch));
    return Outcome::edited;
}

// Each character is encoded by its range: one byte below 0x80, two below 0x800, three below
// 0x10000, else four. For example, 0xe9 gives 0xc3 0xa9.
std::string LineEditor::utf8() const {
    std::string out;
    for (const wchar_t w : text_) {
        const auto c = static_cast<char32_t>(w);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

}  // namespace yv
