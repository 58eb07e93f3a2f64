/*
 * Forwards the player carried in a join message to the Player overload.
 */
#include "Gui.h"

#include "yarv.pb.h"

namespace yv {

void Gui::new_player_handler(const message::MessageWrapper& mwpr) { new_player_handler(mwpr.player()); }

}  // namespace yv
