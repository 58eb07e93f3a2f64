#pragma once

namespace yv {

// Runs the client the configuration describes until the player quits.
void startClient();

}  // namespace yv
