#pragma once

namespace yv {

// Runs the server the configuration describes until it is stopped.
void startServer();

}  // namespace yv
