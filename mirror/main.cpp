// vantreld-mirror: mirrors the local vantreld's table through etcd. See
// Mirror.h for how the work is divided and vantreld-mirror(8) for its use.
#include "Mirror.h"
#include "Options.h"
#include "Reporter.h"
#include "Wakeup.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include <curl/curl.h>
#include <pthread.h>

namespace {

// Signals are taken by one thread with sigwait, so that a stop can wake the
// main loop through its condition variable.
void WaitForStopSignal(sigset_t signals, std::atomic<bool>& stop, mirror::Wakeup& wakeup) {
    int received = 0;
    sigwait(&signals, &received);
    stop.store(true);
    wakeup.raise();
}

} // namespace

int main(int argc, char** argv) {
    mirror::Options options;
    std::string error;
    switch (mirror::ParseOptions(argc, argv, options, error)) {
    case mirror::ParseResult::Help:
        fputs(mirror::kUsage, stdout);
        return 0;
    case mirror::ParseResult::Version:
        printf("vantreld-mirror %s\n", VANTRELD_VERSION);
        return 0;
    case mirror::ParseResult::Invalid:
        fprintf(stderr, "vantreld-mirror: %s\n%s", error.c_str(), mirror::kUsage);
        return 2;
    case mirror::ParseResult::Run:
        break;
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        fputs("vantreld-mirror: cannot initialise libcurl\n", stderr);
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::atomic<bool> stop(false);
    mirror::Wakeup wakeup;
    mirror::Reporter reporter;
    std::thread signalThread(WaitForStopSignal, signals, std::ref(stop), std::ref(wakeup));
    mirror::RunMirror(options, reporter, stop, wakeup);
    signalThread.join();
    curl_global_cleanup();
    return 0;
}
