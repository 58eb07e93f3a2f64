#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace yv {

// Narrow text (UTF-8, or whatever the C locale reads) as the terminal shows it: a byte
// that is not text in the locale still takes a place, as U+FFFD.
std::wstring screen_text(std::string_view text);

// The columns `text` takes on the terminal; a character the locale cannot print counts one.
int text_columns(std::wstring_view text);

// `text` cut into lines of at most `width` columns: at a space where there is one (the
// space itself dropped), inside a word too long for a line where there is none, and
// always at a newline. Empty text is one empty line.
std::vector<std::wstring> wrap_text(std::wstring_view text, int width);

}  // namespace yv
