#pragma once

#include "Logging.h"

namespace yv {

// Runs the server the configuration describes until it is stopped.
void startServer(LogSink& log);

}  // namespace yv
