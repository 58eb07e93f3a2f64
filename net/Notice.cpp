/*
 * Cleans notice text by the player-name rules at a longer limit, and builds a wrapper carrying
 * only a type and a notice.
 */
#include "Notice.h"

#include "PlayerName.h"

namespace yv {

std::string clean_notice(std::string_view raw) {
    return clean_player_name(raw, MAX_NOTICE_CHARACTERS);
}

namespace server {

message::MessageWrapper notice_message(message::MessageWrapper::Type type, const std::string& text) {
    message::MessageWrapper wrapper;
    wrapper.set_type(type);
    wrapper.set_notice(text);
    return wrapper;
}

}  // namespace server
}  // namespace yv
