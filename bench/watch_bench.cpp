// Watchers of the change feed while publishes arrive: the delay from a
// publish to the reply that brings it to each watcher.
//
//   watch_bench --port P --operator-port O [--watchers 64] [--rate 1000]
//               [--seconds 5]
//
// A publisher sends --rate publishes a second on port P (one connection
// each, on a fixed schedule), every content the time it was sent. Each
// watcher follows the feed on port O with long polls
// (/v1/changes?since=R&wait=30) and takes, for every put it receives, the
// time from the content's send time to the end of the reply. With
// --watchers 0 only the publisher runs. Prints one line:
// RESULT publishes=N records=N p50_ms=X p99_ms=X max_ms=X
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

long long NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One request on a fresh connection; the whole reply, empty on failure.
std::string Request(unsigned short port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return "";
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // No reply may take longer than a long poll and a little more.
    timeval limit = {40, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[65536];
        ssize_t got;
        while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return reply;
}

unsigned long long NumberAfter(const std::string& text, size_t from, const char* field) {
    size_t at = text.find(field, from);
    return at == std::string::npos ? 0 : strtoull(text.c_str() + at + strlen(field), nullptr, 10);
}

std::atomic<bool> gStop{false};

void Watch(unsigned short port, std::vector<long long>* delays) {
    // Start at the table's revision now: earlier changes are no sample.
    std::string start =
        Request(port, "GET /v1/snapshot?prefix=watch-bench-nothing HTTP/1.1\r\n\r\n");
    unsigned long long since = NumberAfter(start, 0, "\"revision\":");
    while (!gStop.load()) {
        std::string target = "/v1/changes?since=" + std::to_string(since) + "&wait=30";
        std::string reply = Request(port, "GET " + target + " HTTP/1.1\r\n\r\n");
        long long received = NowUs();
        size_t body = reply.find("\r\n\r\n");
        if (body == std::string::npos || reply.compare(9, 3, "200") != 0) {
            usleep(10000);
            continue;
        }
        unsigned long long current = NumberAfter(reply, body, "\"revision\":");
        size_t changes = reply.find("\"changes\":[", body);
        unsigned long long last = since;
        for (size_t at = reply.find("{\"revision\":", changes); at != std::string::npos;
             at = reply.find("{\"revision\":", at + 1)) {
            last = NumberAfter(reply, at, "{\"revision\":");
            size_t content = reply.find("\"content\":\"", at);
            size_t next = reply.find("{\"revision\":", at + 1);
            bool measured = !gStop.load(); // the closing publish is no sample
            if (measured && content != std::string::npos &&
                (next == std::string::npos || content < next))
                delays->push_back(received - strtoll(reply.c_str() + content + 11, nullptr, 10));
        }
        bool more = reply.find("\"more\":true", body) != std::string::npos;
        since = more ? last : current;
    }
}

} // namespace

int main(int argc, char** argv) {
    unsigned short port = 0;
    unsigned short operatorPort = 0;
    int watchers = 64;
    int rate = 1000;
    double seconds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name == "--port")
            port = static_cast<unsigned short>(atoi(argv[i + 1]));
        else if (name == "--operator-port")
            operatorPort = static_cast<unsigned short>(atoi(argv[i + 1]));
        else if (name == "--watchers")
            watchers = atoi(argv[i + 1]);
        else if (name == "--rate")
            rate = atoi(argv[i + 1]);
        else if (name == "--seconds")
            seconds = atof(argv[i + 1]);
    }
    if (port == 0 || (watchers > 0 && operatorPort == 0) || rate < 1) {
        fprintf(stderr, "usage: watch_bench --port P --operator-port O [--watchers N] [--rate R] "
                        "[--seconds S]\n");
        return 2;
    }
    std::vector<std::vector<long long>> delays(static_cast<size_t>(watchers));
    std::vector<std::thread> threads;
    for (int i = 0; i < watchers; ++i)
        threads.emplace_back(Watch, operatorPort, &delays[static_cast<size_t>(i)]);
    usleep(300000); // every watcher waits before the first publish

    long long start = NowUs();
    long long interval = 1000000 / rate;
    long publishes = 0;
    for (long n = 0;; ++n) {
        long long due = start + n * interval;
        if (due - start > static_cast<long long>(seconds * 1e6))
            break;
        long long now = NowUs();
        if (due > now)
            usleep(static_cast<useconds_t>(due - now));
        std::string key = "watch/k" + std::to_string(n % 100);
        std::string reply = Request(port, "GET /publish?" + key + "=" + std::to_string(NowUs()) +
                                              " HTTP/1.0\r\n\r\n");
        if (reply.compare(0, 18, "HTTP/1.0 200 Found") == 0)
            ++publishes;
    }
    usleep(500000); // the last replies arrive
    gStop.store(true);
    // A last change ends every wait at once.
    Request(port, "GET /publish?watch/end=0 HTTP/1.0\r\n\r\n");
    for (std::thread& thread : threads)
        thread.join();

    std::vector<long long> all;
    for (const auto& some : delays)
        all.insert(all.end(), some.begin(), some.end());
    std::sort(all.begin(), all.end());
    auto at = [&](double q) {
        return all.empty() ? 0.0 : all[static_cast<size_t>(q * (all.size() - 1))] / 1000.0;
    };
    printf("RESULT publishes=%ld records=%zu p50_ms=%.2f p99_ms=%.2f max_ms=%.2f\n", publishes,
           all.size(), at(0.5), at(0.99), all.empty() ? 0.0 : all.back() / 1000.0);
    return 0;
}
