/*
 * Sends every disk call through a Disk, whose system() instance hands each one straight to the
 * matching POSIX call. pwrite_all and sync_directory_of work on any Disk, so a test's Disk that
 * fails a call reaches them exactly as the system would.
 */
#include "Disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace yv {

namespace {

class SystemDisk final : public Disk {
public:
    int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
    ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) override {
        return ::pwrite(fd, data, size, offset);
    }
    int fdatasync(int fd) override { return ::fdatasync(fd); }
    int rename(const char* from, const char* to) override { return ::rename(from, to); }
};

}  // namespace

Disk& Disk::system() {
    // One instance for the whole process, built on first use.
    static SystemDisk disk;
    return disk;
}

bool pwrite_all(Disk& disk, int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = disk.pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write of zero bytes would loop forever, so it is reported as a full disk.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
        offset += n;
    }
    return true;
}

int sync_directory_of(Disk& disk, const std::string& path) {
    const auto slash = path.rfind('/');
    // "a.txt" has no slash and gives "."; "/a" gives "/"; "x/y/a" gives "x/y".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = disk.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return errno;
    // errno is taken before close, which may overwrite it.
    const int result = disk.fdatasync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

}  // namespace yv
