#include <iostream>
#include <stdexcept>

#include "yv/Config.h"
#include "yv/Startup.h"

namespace yv {

void startClient() {
    if (!config.contains("host")) {
        std::cerr << "Client requested, but no host passed. Add --host <host> to your command line?" << std::endl;
        return;
    }
    throw std::runtime_error("client mode is not available yet");
}

}  // namespace yv
