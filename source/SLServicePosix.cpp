// The daemon's process entry: options, root and user change, optional
// detaching, and the run loop that starts the server and waits for a
// termination signal. The exit status tells a failure from success: 1 when
// the server could not start or an ignored settings file asks for more
// protection than the defaults give, the user change or the fork failed, or (with
// -D) the detached child ended in failure within the first 2 seconds;
// otherwise 0 (the usage text, a stop by a termination signal).
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <grp.h>
#include <iconv.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SLAlloc.h"
#include "SLGlobals.h"
#include "SLPlatSocket.h"
#include "SLServer.h"
#include "SLServiceNotify.h"

bool SLNewIsInstalled(); // pulls the replacement allocation functions in

namespace {

const uid_t kFallbackNobodyId = 65534;

// Written by the signal handler, read by the run loop. The handler may run
// on any thread that the signal happens to reach, so the flag is a lock-free
// atomic rather than a plain volatile variable.
std::atomic<int> gExit(0);
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

struct Options {
    bool daemonMode = false;
    bool runAsNobody = false;
    bool bad = false;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int index = 1; index < argc; ++index) {
        if (strncmp(argv[index], "-D", 2) == 0)
            options.daemonMode = true;
        else if (strncmp(argv[index], "-n", 2) == 0)
            options.runAsNobody = true;
        else
            options.bad = true;
    }
    return options;
}

// The settings path is converted between the locale's encoding and wide text
// through iconv, whose converter modules live in the C library's directory.
// After the root change to /tmp they can no longer be found, and every
// conversion would fail, so the settings would silently keep their defaults.
// Opening the two converters the settings loader uses before the root change
// loads them for good; the descriptors stay open for the life of the process.
void KeepSettingsConvertersLoaded()
{
    static iconv_t toWide = iconv_open("UTF-32LE", "");
    static iconv_t fromWide = iconv_open("", "UTF-32LE");
    (void)toWide;
    (void)fromWide;
}

void PrintUsage()
{
    fputs("Usage: vantreld [options]\n"
          "Options:\n"
          "  -D  Run in daemon mode\n"
          "  -n  Run as user 'nobody'\n"
          "\n",
        stdout);
    fflush(stdout);
}

// Changes to the user nobody. The supplementary groups and the group are
// dropped first, while the process still has the right to. A process that
// already is nobody without privileges has nothing to drop.
bool BecomeNobody(uid_t userId, gid_t groupId)
{
    bool alreadyNobody = getuid() == userId && geteuid() == userId && geteuid() != 0;
    if (!alreadyNobody) {
        if (setgroups(0, nullptr) != 0 || setgid(groupId) != 0)
            return false;
    }
    return setuid(userId) == 0;
}

void TerminationSignalHandler(int)
{
    gExit = 1;
}

void InstallTerminationHandlers()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = TerminationSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int signalNumber : { SIGINT, SIGHUP, SIGTERM }) {
        struct sigaction current;
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaction(signalNumber, &action, nullptr);
    }
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ignore.sa_flags = 0;
    sigaction(SIGPIPE, &ignore, nullptr);
}

const int kExitSuccess = 0;
const int kExitFailure = 1;
const unsigned int kDetachWaitSeconds = 2;

// False when the server could not start.
bool Run()
{
    InstallTerminationHandlers();
    if (!ReadSettingsFromINIFile())
        return false;
    if (!ServiceLocatorStart()) {
        fputs("vantreld: Failed to start service locator\n", stderr);
        fprintf(stderr, "vantreld: the port tried was %u, from %s\n", (unsigned)gServiceLocatorPort,
            ServiceLocatorPortOrigin());
        return false;
    }
    SLServiceNotifyReady();
    while (!gExit)
        sleep(1);
    SLServiceNotifyStopping();
    ServiceLocatorStop();
    return true;
}

// The invoking process of -D: waits about 2 seconds, then tells whether the
// child has already ended in failure (a non-zero status or a signal). A
// child still serving, or one that stopped normally, counts as success.
int ExitStatusOfDetachedStart(pid_t child)
{
    unsigned int remaining = kDetachWaitSeconds;
    while (remaining > 0)
        remaining = sleep(remaining);
    int status = 0;
    if (waitpid(child, &status, WNOHANG) != child)
        return kExitSuccess;
    bool failed = WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
    return failed ? kExitFailure : kExitSuccess;
}

} // namespace

int main(int argc, char** argv)
{
    (void)SLNewIsInstalled();
    SLAllocSetUpForDaemon();
    Options options = ParseOptions(argc, argv);
    if (options.bad) {
        PrintUsage();
        return kExitSuccess;
    }

    // Run by root, the daemon changes its root to /tmp, where every user may
    // create files. From then on it opens no file and loads no module that
    // the C library would find by path (name-service configuration, host
    // and user databases, their modules, converter modules): each lookup
    // that would need one is made here, before the change. The settings
    // file is the one file read inside the new root, under its trust check.
    SLPlatSocket::LearnLocalHostAddresses();
    SLServiceNotifyConnect();

    uid_t realUserId = getuid();
    gStartedByRoot = realUserId == 0;
    uid_t nobodyUserId = kFallbackNobodyId;
    gid_t nobodyGroupId = kFallbackNobodyId;
    if (options.runAsNobody) {
        struct passwd* nobody = getpwnam("nobody");
        if (nobody != nullptr) {
            nobodyUserId = nobody->pw_uid;
            nobodyGroupId = nobody->pw_gid;
        }
    }

    if (realUserId == 0)
        KeepSettingsConvertersLoaded();
    if (realUserId == 0 && chroot("/tmp") == 0)
        (void)chdir("/");

    if (options.runAsNobody && !BecomeNobody(nobodyUserId, nobodyGroupId)) {
        perror("vantreld: setting uid to nobody");
        return kExitFailure;
    }

    if (options.daemonMode) {
        // A child ignored at the fork would be reaped by the system, and
        // its status lost to the invoking process.
        signal(SIGCHLD, SIG_DFL);
        pid_t child = fork();
        if (child < 0) {
            perror("vantreld: fork()");
            return kExitFailure;
        }
        if (child > 0)
            return ExitStatusOfDetachedStart(child);
    }

    return Run() ? kExitSuccess : kExitFailure;
}
