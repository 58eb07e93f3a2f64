/*
 * Turns narrow strings into wide text and wraps it to a column width, measuring each character
 * with wcwidth.
 */
#include "TextWrap.h"

#include <algorithm>
#include <cwchar>

namespace yv {
namespace {

int columns_of(wchar_t c) {
    const int w = ::wcwidth(c);
    // wcwidth gives -1 for a character the locale cannot print.
    return w < 0 ? 1 : w;
}

// Greedy: as many words on a line as fit.
void wrap_paragraph(std::wstring_view text, int width, std::vector<std::wstring>& out) {
    std::wstring line;
    int used = 0;
    auto flush = [&] {
        out.push_back(std::move(line));
        line.clear();
        used = 0;
    };
    size_t start = 0;
    // The <= lets a final empty word through, so text ending in a space is still handled; start
    // then passes the size and the loop ends.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(L' ', start), text.size());
        std::wstring_view word = text.substr(start, end - start);
        const int wide = text_columns(word);
        // Width 10, "aaa bbbb cc": bbbb joins at 8 columns, cc would need 11 and starts a new
        // line.
        if (!line.empty() && used + 1 + wide <= width) {
            line += L' ';
            line += word;
            used += 1 + wide;
        } else {
            if (!line.empty() || used > 0) flush();
            // A word longer than a line is cut where the line ends.
            for (wchar_t c : word) {
                const int cw = columns_of(c);
                if (used + cw > width && !line.empty()) flush();
                line += c;
                used += cw;
            }
        }
        start = end + 1;
    }
    // Each paragraph gives at least one line, so a blank paragraph between two newlines is kept as
    // an empty line.
    flush();
}

}  // namespace

std::wstring screen_text(std::string_view text) {
    std::wstring wide;
    std::mbstate_t state{};
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        wchar_t c;
        size_t used = std::mbrtowc(&c, p, left, &state);
        // -1 is an invalid sequence, -2 an incomplete one at the end; the state is reset and one
        // byte skipped.
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            wide.push_back(L'\uFFFD');
            state = std::mbstate_t{};
            used = 1;
        } else if (used == 0) {
            // A decoded null character takes a byte and adds nothing.
            used = 1;
        } else {
            wide.push_back(c);
        }
        p += used;
        left -= used;
    }
    return wide;
}

int text_columns(std::wstring_view text) {
    int n = 0;
    for (wchar_t c : text) n += columns_of(c);
    return n;
}

std::vector<std::wstring> wrap_text(std::wstring_view text, int width) {
    std::vector<std::wstring> out;
    if (width < 1) width = 1;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(L'\n', start);
        wrap_paragraph(text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start),
                       width, out);
        if (end == std::wstring_view::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace yv
