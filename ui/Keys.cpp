/*
 * Maps raw curses keys to what the views act on. normalise_key folds spellings together and lowers
 * letters except capitals that carry their own meaning. movement_key turns a key into a direction,
 * a step count and whether the move is announced. The capitals H J K L survive normalise_key,
 * which movement_key needs to tell five-square moves from single ones.
 */
#include "Keys.h"

#include <curses.h>

#include <cstring>

namespace yv {

int normalise_key(int ch) {
    switch (ch) {
        case '\n':
        case '\r':
        case KEY_ENTER:
            // Enter can arrive as \n, \r or KEY_ENTER; all three become one code.
            return ' ';
        case 'H': case 'J': case 'K': case 'L': case 'N': case 'P':
        case 'F':
        case 'M':  // more chat
            return ch;
        default:
            break;
    }
    // Only ASCII capitals are lowered. Curses codes such as KEY_UP lie above 'Z' and pass
    // unchanged.
    if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 'a';
    return ch;
}

std::optional<Movement> movement_key(int ch) {
    switch (ch) {
        case KEY_UP: case 'k': return Movement{KEY_UP, 1, true};
        case KEY_DOWN: case 'j': return Movement{KEY_DOWN, 1, true};
        case KEY_LEFT: case 'h': return Movement{KEY_LEFT, 1, true};
        case KEY_RIGHT: case 'l': return Movement{KEY_RIGHT, 1, true};
        case 'K': return Movement{KEY_UP, 5, true};
        case 'J': return Movement{KEY_DOWN, 5, true};
        case 'H': return Movement{KEY_LEFT, 5, true};
        case 'L': return Movement{KEY_RIGHT, 5, true};
        case 'w': return Movement{KEY_UP, 1, false};
        case 's': return Movement{KEY_DOWN, 1, false};
        case 'a': return Movement{KEY_LEFT, 1, false};
        case 'd': return Movement{KEY_RIGHT, 1, false};
        default: break;
    }
    // Ctrl with an arrow has no fixed code; terminals that have it name it like this.
    const char* name = keyname(ch);
    if (!name) return std::nullopt;
    if (std::strcmp(name, "kUP5") == 0) return Movement{KEY_UP, 5, true};
    if (std::strcmp(name, "kDN5") == 0) return Movement{KEY_DOWN, 5, true};
    if (std::strcmp(name, "kLFT5") == 0) return Movement{KEY_LEFT, 5, true};
    if (std::strcmp(name, "kRIT5") == 0) return Movement{KEY_RIGHT, 5, true};
    return std::nullopt;
}

}  // namespace yv
