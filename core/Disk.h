#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace yv {

// The calls through which the journal and the saver reach the disk, so that tests can make
// any one of them fail. Each returns what the system call returns and sets errno alike.
class Disk {
public:
    virtual int open(const char* path, int flags, mode_t mode) = 0;
    virtual ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) = 0;
    virtual int fdatasync(int fd) = 0;
    virtual int rename(const char* from, const char* to) = 0;

    // The system's own calls.
    static Disk& system();

protected:
    ~Disk() = default;
};

// Writes all of `bytes` at `offset`, retrying short writes and EINTR; false with errno set
// when the disk refuses part of it.
bool pwrite_all(Disk& disk, int fd, std::string_view bytes, off_t offset);

// Syncs the folder holding `path`, which makes a rename into it durable; errno on failure.
int sync_directory_of(Disk& disk, const std::string& path);

}  // namespace yv
