#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace yv {

// Names travel from any client to every screen, so both ends clean them the same way.
inline constexpr std::size_t MAX_NAME_CHARACTERS = 24;
// Chat lines are cleaned as names are, and cut longer.
inline constexpr std::size_t MAX_CHAT_CHARACTERS = 200;

// Keeps the valid UTF-8 of raw without control characters (C0, DEL, C1; line breaks
// included) and without characters that show as nothing (format characters such as
// zero-width spaces, bidi controls and BOM, and the other default-ignorable ones but
// variation selectors), with runs of spaces folded and the ends trimmed, cut to at most
// `max_characters` code points. May return "", which stands for no name.
std::string clean_player_name(std::string_view raw, std::size_t max_characters = MAX_NAME_CHARACTERS);

// What two names are compared by: the same for names a reader could take for each other
// (case, compatibility forms, confusable letters such as Latin "a" and Cyrillic "а").
// Made with Unicode normalization (NFKC with case folding) and the confusable skeleton.
std::string name_key(std::string_view name);

// The name a player gets when they choose none: the login name ($USER, then the password
// database), else "player"; cleaned.
std::string default_player_name();

}  // namespace yv
