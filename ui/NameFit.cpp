#include "NameFit.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

namespace yv {
namespace {

// An ellipsis where the locale can show one.
wchar_t ellipsis() { return MB_CUR_MAX > 1 ? L'\u2026' : L'~'; }

int width_of(const std::wstring& text) {
    int w = 0;
    for (wchar_t c : text) w += columns_of(c);
    return w;
}

// The first characters of `text` that fit in `cols` columns.
std::wstring head_of(const std::wstring& text, int cols) {
    std::wstring out;
    int used = 0;
    for (wchar_t c : text) {
        if (used + columns_of(c) > cols) break;
        out.push_back(c);
        used += columns_of(c);
    }
    return out;
}

// The last characters of `text` that fit in `cols` columns.
std::wstring tail_of(const std::wstring& text, int cols) {
    std::wstring reversed(text.rbegin(), text.rend());
    std::wstring tail = head_of(reversed, cols);
    return std::wstring(tail.rbegin(), tail.rend());
}

}  // namespace

int columns_of(wchar_t c) { return std::max(::wcwidth(c), 1); }

std::wstring fit_name(const std::wstring& name, int cols) {
    if (width_of(name) <= cols) return name;
    // Too narrow for both ends and the ellipsis between them.
    if (cols < 3) return head_of(name, std::max(cols, 0));
    const int room = cols - 1;
    const auto digits = static_cast<int>(
        std::find_if(name.rbegin(), name.rend(), [](wchar_t c) { return !std::iswdigit(c); }) - name.rbegin());
    const int tail_cols = digits > 0 && digits < static_cast<int>(name.size()) ? std::min(digits, room / 2) : std::max(room / 3, 1);
    const std::wstring tail = tail_of(name, tail_cols);
    return head_of(name, room - width_of(tail)) + ellipsis() + tail;
}

std::string fit_name(std::string_view name, int cols) {
    const std::wstring wide = widen(name);
    // A name that fits goes out byte for byte, whatever the locale makes of it.
    if (width_of(wide) <= cols) return std::string(name);
    return narrow(fit_name(wide, cols));
}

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

std::string narrow(const std::wstring& text) {
    std::string out;
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (wchar_t c : text) {
        size_t n = std::wcrtomb(bytes, c, &state);
        if (n == static_cast<size_t>(-1)) {
            out.push_back('?');
            state = std::mbstate_t{};
        } else {
            out.append(bytes, n);
        }
    }
    return out;
}

}  // namespace yv
