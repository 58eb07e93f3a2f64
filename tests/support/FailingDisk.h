#pragma once

// The disk of the journal and the saver, failing the Nth call (counting every open, write,
// sync and rename) the way a full or broken disk would; a write it fails takes half of
// its bytes first, as a disk that fills up in the middle of a write does.
#include <atomic>
#include <cerrno>

#include "Disk.h"

namespace yvtest {

class FailingDisk final : public yv::Disk {
public:
    // 0: never fail.
    explicit FailingDisk(long fail_at = 0, int error = ENOSPC) : fail_at(fail_at), error(error) {}

    long calls() const { return count; }
    bool failed() const { return fail_at != 0 && count >= fail_at; }

    int open(const char* path, int flags, mode_t mode) override {
        if (fails()) return -1;
        return yv::Disk::system().open(path, flags, mode);
    }
    ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) override {
        if (fails()) {
            if (size > 1) yv::Disk::system().pwrite(fd, data, size / 2, offset);
            errno = error;
            return -1;
        }
        return yv::Disk::system().pwrite(fd, data, size, offset);
    }
    int fdatasync(int fd) override {
        if (fails()) return -1;
        return yv::Disk::system().fdatasync(fd);
    }
    int rename(const char* from, const char* to) override {
        if (fails()) return -1;
        return yv::Disk::system().rename(from, to);
    }

private:
    bool fails() {
        if (++count != fail_at) return false;
        errno = error;
        return true;
    }

    std::atomic<long> count{0};
    long fail_at;
    int error;
};

}  // namespace yvtest
