// stack_depth: how much stack a connection thread uses on each of its paths.
//
// Runs the daemon's own ConnectionThreadProc, in this process, on threads
// whose 1 MiB stack was filled with a pattern beforehand; after each request
// the lowest byte that no longer holds the pattern tells the depth reached.
// The requests cover every command, the pages, the refusals, header skipping
// and the overlong line, and come from 127.0.0.1 and from 127.0.0.2 (a
// non-local peer, refused where the settings ask for it).
//
//   stack_depth [--budget-kib N]    exit status 1 if a path uses more than a
//                                   quarter of the budget (default: the
//                                   server's connection thread stack size)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SLGlobals.h"
#include "SLPlatSocket.h"
#include "SLRegistry.h"
#include "SLServer.h"

namespace {

const size_t kStackSize = 1024 * 1024;
const unsigned char kPattern = 0xA5;

struct Probe {
    const char* name;
    const char* source; // client address
    std::string request;
};

struct ThreadStack {
    ThreadStack() {
        base = static_cast<unsigned char*>(mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0));
        if (base == MAP_FAILED)
            base = nullptr;
    }
    ~ThreadStack() {
        if (base)
            munmap(base, kStackSize);
    }
    // Bytes used below the top: the stack grows down from base + kStackSize.
    size_t Used() const {
        size_t untouched = 0;
        while (untouched < kStackSize && base[untouched] == kPattern)
            ++untouched;
        return kStackSize - untouched;
    }
    unsigned char* base;
};

void* RunConnection(void* socket) {
    ConnectionThreadProc(socket);
    return nullptr;
}

int ConnectFrom(const char* source, unsigned short port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Serves one request on a painted stack; returns the bytes of stack used,
// or 0 when the exchange failed.
size_t Measure(SLPlatSocket& listener, const Probe& probe, std::string* reply) {
    int client = ConnectFrom(probe.source, listener.GetLocalPort());
    if (client < 0)
        return 0;
    SLPlatSocket* accepted = listener.Accept(5000);
    ThreadStack stack;
    if (!accepted || !stack.base) {
        delete accepted;
        close(client);
        return 0;
    }
    memset(stack.base, kPattern, kStackSize);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack.base, kStackSize);
    pthread_t thread;
    bool started = pthread_create(&thread, &attributes, RunConnection, accepted) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        delete accepted;
        close(client);
        return 0;
    }
    send(client, probe.request.data(), probe.request.size(), MSG_NOSIGNAL);
    shutdown(client, SHUT_WR);
    char buffer[4096];
    ssize_t n;
    while ((n = recv(client, buffer, sizeof buffer, 0)) > 0)
        reply->append(buffer, size_t(n));
    close(client);
    pthread_join(thread, nullptr);
    delete accepted; // the thread leaves the socket object to its owner
    return stack.Used();
}

} // namespace

int main(int argc, char** argv) {
    long budgetKiB = long(kConnectionThreadStackSize / 1024);
    if (argc == 3 && std::strcmp(argv[1], "--budget-kib") == 0)
        budgetKiB = std::atol(argv[2]);
    else if (argc != 1 || budgetKiB <= 0) {
        std::fprintf(stderr, "usage: stack_depth [--budget-kib N]\n");
        return 2;
    }
    SLPlatSocket::ApplicationInit();
    SLPlatSocket::SignallerPrepare();
    gRegistry = new SLRegistry();
    gModifyLocalOnly = 1;
    SLPlatSocket listener;
    if (!listener.Bind(0) || !listener.Listen(16))
        return 2;

    std::string longKey(4000, 'k');
    const Probe probes[] = {
        {"publish", "127.0.0.1", "GET /publish?a/b=svc%3D%25p HTTP/1.0\r\n\r\n"},
        {"publish deep key", "127.0.0.1", "GET /publish?a/c/d/" + longKey + "=x HTTP/1.0\r\n\r\n"},
        {"lookup with query", "127.0.0.1",
         "GET /a/b?" + std::string(900, 'q') + " HTTP/1.0\r\n\r\n"},
        {"lookup too long (413)", "127.0.0.1",
         "GET /a/b?" + std::string(1100, 'q') + " HTTP/1.0\r\n\r\n"},
        {"directory page", "127.0.0.1", "GET /a HTTP/1.0\r\n\r\n"},
        {"not found (404)", "127.0.0.1", "GET /zz HTTP/1.0\r\n\r\n"},
        {"list", "127.0.0.1", "GET /list?a HTTP/1.0\r\n\r\n"},
        {"dumpinfo", "127.0.0.1", "GET /dumpinfo HTTP/1.0\r\n\r\n"},
        {"headers skipped", "127.0.0.1", "GET /a/b HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n"},
        {"line too long", "127.0.0.1", "GET /" + std::string(4100, 'x') + " HTTP/1.0\r\n\r\n"},
        {"publish from 127.0.0.2 (403)", "127.0.0.2", "GET /publish?x=y HTTP/1.0\r\n\r\n"},
        {"delete from 127.0.0.2", "127.0.0.2", "GET /delete?a/b HTTP/1.0\r\n\r\n"},
        {"deletetree", "127.0.0.1", "GET /deletetree?a HTTP/1.0\r\n\r\n"},
    };

    size_t deepest = 0;
    bool failed = false;
    std::printf("%-48s %10s  %s\n", "path", "stack used", "reply");
    for (const Probe& probe : probes) {
        std::string reply;
        size_t used = Measure(listener, probe, &reply);
        std::string head = reply.substr(0, reply.find_first_of("\r\n"));
        if (head.size() > 40)
            head = head.substr(0, 37) + "...";
        std::printf("%-48s %7.1f KiB  %s\n", probe.name, double(used) / 1024, head.c_str());
        failed = failed || used == 0;
        deepest = used > deepest ? used : deepest;
    }
    const double margin = double(budgetKiB) * 1024 / double(deepest ? deepest : 1);
    std::printf("deepest %.1f KiB of a %ld KiB stack: %.1f times margin\n", double(deepest) / 1024,
                budgetKiB, margin);
    SLPlatSocket::SignallerSignalExit();
    return failed || margin < 4.0 ? 1 : 0;
}
