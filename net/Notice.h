#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "yarv.pb.h"

namespace yv {

// A notice is a line of the server's for the player's status line. It reaches a terminal,
// so the client cleans it like a name, with room for a sentence.
inline constexpr std::size_t MAX_NOTICE_CHARACTERS = 200;

// The notice as the client shows it (see clean_player_name); "" when nothing printable is left.
std::string clean_notice(std::string_view raw);

namespace server {

// A frame of `type` that carries only `text`. An open or a flag the server refuses is
// answered with one of its own type: clients of the first schema handle neither type and
// drop the frame, newer ones show the text.
message::MessageWrapper notice_message(message::MessageWrapper::Type type, const std::string& text);

}  // namespace server
}  // namespace yv
