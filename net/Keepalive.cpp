/*
 * Turns on TCP keepalive for a socket and sets its timing through four setsockopt calls made in a
 * fixed order.
 */
#include "Keepalive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace yv {

int set_keepalive(int fd, const KeepaliveSettings& settings) {
    const struct {
        int level;
        int option;
        int value;
    } steps[] = {
        {SOL_SOCKET, SO_KEEPALIVE, 1},
        {IPPROTO_TCP, TCP_KEEPIDLE, settings.idle_seconds},
        {IPPROTO_TCP, TCP_KEEPINTVL, settings.interval_seconds},
        {IPPROTO_TCP, TCP_KEEPCNT, settings.probes},
    };
    // Counts from 1 so that 0 can mean success; the first failing call stops the rest.
    int step = 1;
    for (const auto& s : steps) {
        if (::setsockopt(fd, s.level, s.option, &s.value, sizeof(s.value)) != 0) return step;
        ++step;
    }
    return 0;
}

}  // namespace yv
