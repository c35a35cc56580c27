/*
 * Reports daemon state through a datagram socket that is connected once and kept in gNotifyFd for
 * the later sends. A failed connect leaves it at -1, which turns both reports into no-ops.
 */
#include "SLServiceNotify.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int gNotifyFd = -1;

void SendState(const char* state)
{
    // A full receive queue drops the report instead of blocking the main thread.
    if (gNotifyFd >= 0)
        (void)send(gNotifyFd, state, strlen(state), MSG_NOSIGNAL | MSG_DONTWAIT);
}

} // namespace

void SLServiceNotifyConnect()
{
    const char* path = getenv("NOTIFY_SOCKET");
    if (path == nullptr || (path[0] != '/' && path[0] != '@'))
        return;
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    size_t length = strlen(path);
    if (length >= sizeof address.sun_path)
        return;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path, length);
    if (path[0] == '@')
        address.sun_path[0] = '\0';
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Counts the name's bytes only: trailing zeros would become part of an abstract name, so "@sl"
    // gives the offset plus 3.
    socklen_t size = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + length);
    if (connect(fd, (struct sockaddr*)&address, size) != 0) {
        close(fd);
        return;
    }
    gNotifyFd = fd;
}

void SLServiceNotifyReady()
{
    SendState("READY=1");
}

void SLServiceNotifyStopping()
{
    SendState("STOPPING=1");
}
