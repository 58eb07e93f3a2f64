// The rc-file loader: any bytes in the file end in a configuration or a ConfigError.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "Config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each process has its own file, reused for every input, so parallel fuzzing processes do not
    // overwrite each other's input.
    static const std::string path = "/tmp/yarv-fuzz-rc-" + std::to_string(getpid());
    {
        // The inner scope closes the stream, which flushes the bytes before load reads the file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    yv::Config config;
    config.merge(yv::json{{"port", "4096"}, {"save_path", "./save.yv"}, {"game", "save.yv"},
                          {"log_file", "yarv.log"}, {"show_overflagged", true}});
    // Only ConfigError is caught; any other exception reaches the fuzzer as a failure.
    try {
        config.load(path, true);
        yv::check_setting_types(config.values(), path);
    } catch (const yv::ConfigError&) {
    }
    return 0;
}
