#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace yvload {

// A fresh folder under the temporary directory for one run, removed with its contents.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name)
        : dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(dir);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return dir; }

private:
    std::filesystem::path dir;
};

}  // namespace yvload
