#pragma once

#include <cstddef>
#include <string>

namespace yv {

// One line of text typed key by key, as curses delivers them: UTF-8 a byte at a time,
// editing keys as KEY_ codes. The text holds at most `limit` characters.
class LineEditor {
public:
    enum class Outcome { edited, enter, escape, ignored };

    explicit LineEditor(std::size_t limit) : limit(limit) {}

    Outcome key(int ch);
    void clear();

    // The text, and the place of the cursor in it, in characters.
    const std::wstring& text() const { return text_; }
    std::size_t cursor() const { return cursor_; }
    std::string utf8() const;

private:
    void insert(wchar_t c);

    std::size_t limit;
    std::wstring text_;
    std::size_t cursor_ = 0;
    // The code point being put together from its UTF-8 bytes, and how many are to come.
    char32_t pending = 0;
    int to_come = 0;
};

}  // namespace yv
