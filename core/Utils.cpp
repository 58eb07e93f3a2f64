/*
 * Out-of-line parts of the coordinate helpers and descriptor I/O. The conversions apply the
 * header's per-coordinate chunk_of, local_of and global_of to both axes. for_around wraps the
 * templated walk behind a std::function. write_all and read_all loop over the system calls until
 * every byte is moved or an error other than an interrupt ends them, with errno set.
 */
#include "Utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace yv::utils {

int32_t modulo(int32_t n, int32_t mod) {
    // In C++, % truncates toward zero, so a negative n gives a negative remainder; adding mod
    // lifts it into range, e.g. modulo(-3, 16) is -3 + 16 = 13.
    int32_t r = n % mod;
    return r < 0 ? r + mod : r;
}

Coordinates to_chunk_coordinates(const Coordinates& c) {
    return Coordinates(chunk_of(c.x()), chunk_of(c.y()));
}

Coordinates to_local_coordinates(const Coordinates& global) {
    return Coordinates(local_of(global.x()), local_of(global.y()));
}

Coordinates to_global_coordinates(const Coordinates& local, const Coordinates& chunk) {
    return Coordinates(global_of(chunk.x(), local.x()), global_of(chunk.y(), local.y()));
}

bool on_chunk_boundary(const Coordinates& local) {
    return local.x() == 0 || local.x() == 15 || local.y() == 0 || local.y() == 15;
}

void for_around(int x, int y, const std::function<void(int, int)>& functor) {
    for_around_inline(x, y, functor);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A short write drops only the bytes written, so the next pass sends the rest.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool read_all(int fd, std::string& text) {
    // A file says how long it is: one allocation for all of it.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        text.reserve(text.size() + static_cast<size_t>(info.st_size));
    char block[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof(block));
        // A zero-byte read is end of file, so an empty source appends nothing and succeeds.
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.append(block, static_cast<size_t>(n));
    }
}

}  // namespace yv::utils
