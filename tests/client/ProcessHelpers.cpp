/*
 * Runs a program with fork() and execve(), gathers its two output streams through pipes until both
 * close or the deadline passes, then reaps it with wait4(), which gives the exit status and the
 * memory use together. Argument and environment arrays are built before the fork, so the child has
 * only descriptors to arrange. If the pipes or the fork fail, the result keeps its defaults:
 * status -1 and timedOut false.
 */
#include "ProcessHelpers.h"

#include "DaemonHelpers.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace clienttest {

namespace {

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        bool replaced = false;
        for (const std::string& change : changes) {
            // The length includes the "=", so "PATH=/x" replaces "PATH=/bin" but not "PATHS=1".
            // Every change needs a "=": without one the length is 0 and every inherited entry
            // matches and is dropped.
            size_t name = change.find('=') + 1;
            if (strncmp(*entry, change.c_str(), name) == 0)
                replaced = true;
        }
        if (!replaced)
            merged.push_back(*entry);
    }
    merged.insert(merged.end(), changes.begin(), changes.end());
    return merged;
}

// The pointers lead into the strings, which must outlive them unchanged; the final null ends the
// list for execve().
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// Reads both pipes until both close or the deadline passes.
bool Collect(int outFd, int errFd, long deadline, std::string& out, std::string& err) {
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    // Both pipes are served in one loop, as a program blocked on one full pipe would never close
    // the other.
    while (open > 0) {
        long left = deadline - daemontest::NowMs();
        if (left <= 0)
            return false;
        if (poll(fds, 2, int(left)) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[65536];
            ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, size_t(got));
            } else {
                // poll() ignores a negative descriptor; the caller still closes the real one.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

} // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment, long timeoutMs) {
    ProgramRun run;
    std::vector<std::string> args = argv;
    std::vector<std::string> env = MergedEnvironment(environment);
    std::vector<char*> argPointers = Pointers(args);
    std::vector<char*> envPointers = Pointers(env);
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return run;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return run;
    }
    long start = daemontest::NowMs();
    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execve(argPointers[0], argPointers.data(), envPointers.data());
        // Reached only if execve() fails.
        _exit(127);
    }
    // While the parent held these write ends open, the pipes would never report their end.
    close(outPipe[1]);
    close(errPipe[1]);
    bool ended = pid > 0 && Collect(outPipe[0], errPipe[0], start + timeoutMs, run.out, run.err);
    close(outPipe[0]);
    close(errPipe[0]);
    if (pid <= 0)
        return run;
    if (!ended) {
        run.timedOut = true;
        kill(pid, SIGKILL);
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.maxResidentKb = usage.ru_maxrss;
    run.elapsedMs = daemontest::NowMs() - start;
    if (!run.timedOut && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

} // namespace clienttest
