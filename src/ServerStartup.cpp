#include <stdexcept>

#include "yv/Startup.h"

namespace yv {

void startServer() {
    throw std::runtime_error("server mode is not available yet");
}

}  // namespace yv
