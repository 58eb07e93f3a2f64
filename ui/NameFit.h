#pragma once

#include <string>
#include <string_view>

namespace yv {

// Names in status messages are cut to this many columns.
inline constexpr int MESSAGE_NAME_COLUMNS = 24;

// The one way a player's name is cut to fit: a name of at most `cols` terminal columns
// (a wide character takes two) is left whole; a longer one keeps its start and its end
// around an ellipsis. The end is what tells similar names apart: the digits a name ends
// in when it has some ("Bartholomew…123"), else a third of the room.
std::wstring fit_name(const std::wstring& name, int cols);
// The same for a UTF-8 name, as the status line takes it.
std::string fit_name(std::string_view name, int cols);

// UTF-8 to wide characters and back, in the terminal's locale; a byte that is no
// character becomes '?'.
std::wstring widen(std::string_view text);
std::string narrow(const std::wstring& text);

// The columns a character takes on the terminal, at least one.
int columns_of(wchar_t c);

}  // namespace yv
