// The vantreldctl sessions printed in the README and in vantreldctl(1) run
// as printed: each "$ " line is given to sh with vantreldctl on the PATH and
// a fresh daemon as the default port's, and must print exactly the lines
// that follow it (standard error included, as a terminal shows it).
#include "DaemonHelpers.h"
#include "ProcessHelpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Step {
    std::string command;
    std::string output;
};

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines from the first one after the line holding opening, up to the
// line holding closing.
std::vector<std::string> Block(const std::vector<std::string>& lines, const std::string& after,
                               const std::string& opening, const std::string& closing) {
    std::vector<std::string> block;
    size_t i = 0;
    while (i < lines.size() && lines[i].find(after) == std::string::npos)
        ++i;
    while (i < lines.size() && lines[i] != opening)
        ++i;
    for (++i; i < lines.size() && lines[i] != closing; ++i)
        block.push_back(lines[i]);
    return block;
}

std::vector<Step> Steps(const std::vector<std::string>& block) {
    std::vector<Step> steps;
    for (const std::string& line : block) {
        if (line.compare(0, 2, "$ ") == 0)
            steps.push_back({line.substr(2), ""});
        else if (!steps.empty())
            steps.back().output += line + "\n";
    }
    return steps;
}

// The few roff escapes an example in a man page uses.
std::string Unroff(std::string line) {
    const std::pair<const char*, const char*> escapes[] = {{"\\e", "\\"}, {"\\-", "-"}};
    for (const auto& escape : escapes)
        for (size_t at = line.find(escape.first); at != std::string::npos;
             at = line.find(escape.first, at + 1))
            line.replace(at, 2, escape.second);
    return line;
}

std::string Directory(const std::string& path) { return path.substr(0, path.rfind('/')); }

void RunSession(const std::vector<Step>& steps) {
    ASSERT_GE(steps.size(), 10u) << "the session was not found";
    daemontest::TestDaemon daemon;
    ASSERT_TRUE(daemon.Start());
    const char* path = getenv("PATH");
    const std::vector<std::string> environment = {"PATH=" + Directory(VANTRELDCTL_BINARY) + ":" +
                                                      (path ? path : "/usr/bin:/bin"),
                                                  "ZVPUBAPPDATADIR=" + daemon.SettingsOverride()};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        clienttest::ProgramRun run = clienttest::RunProgram(
            {"/bin/sh", "-c", "exec 2>&1; " + step.command}, environment, 20000);
        EXPECT_EQ(run.out, step.output);
        EXPECT_FALSE(run.timedOut);
    }
}

TEST(ShellExampleTest, ReadmeSessionRunsAsPrinted) {
    RunSession(Steps(
        Block(Lines(TEST_SOURCE_DIR "/../README.md"), "<!-- vantreldctl session", "```", "```")));
}

TEST(ShellExampleTest, ManPageSessionRunsAsPrinted) {
    std::vector<std::string> block =
        Block(Lines(TEST_SOURCE_DIR "/../man/vantreldctl.1"), ".SH EXAMPLES", ".RS", ".RE");
    for (std::string& line : block)
        line = Unroff(line);
    RunSession(Steps(block));
}

// The operator session of the README starts the daemon on the default port
// and looks at the settings files of the machine, so it runs where these are
// its own: a network namespace (port 3580 free), a mount namespace with a
// fresh /tmp and an empty /etc/Tarvenex, the user nobody (a user other than
// root, whose daemon makes no root change) and a working directory that
// holds build/release as scripts/start makes it.
std::string PrepareOperatorSession() {
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
        return std::string("namespaces: ") + strerror(errno);
    if (!daemontest::BringLoopbackUp() ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("loopback or mounts: ") + strerror(errno);
    std::string error = daemontest::MountPrivateTmp({VANTRELD_BINARY, VANTRELDCTL_BINARY});
    if (!error.empty())
        return error;
    struct stat info;
    if (stat("/etc/Tarvenex", &info) == 0 && mount("tmpfs", "/etc/Tarvenex", "tmpfs", 0, "") != 0)
        return std::string("cannot hide /etc/Tarvenex: ") + strerror(errno);
    struct passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr)
        return "no user nobody";
    for (const char* dir :
         {"/tmp/operator", "/tmp/operator/build", "/tmp/operator/build/release",
          "/tmp/operator/build/release/source", "/tmp/operator/build/release/client",
          "/tmp/operator/build/release/client/ctl"})
        if (mkdir(dir, 0755) != 0)
            return std::string("mkdir ") + dir + ": " + strerror(errno);
    if (symlink(VANTRELD_BINARY, "/tmp/operator/build/release/source/vantreld") != 0 ||
        symlink(VANTRELDCTL_BINARY, "/tmp/operator/build/release/client/ctl/vantreldctl") != 0 ||
        chdir("/tmp/operator") != 0)
        return std::string("the working directory: ") + strerror(errno);
    if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
        return std::string("cannot become nobody: ") + strerror(errno);
    return "";
}

TEST(ShellExampleTest, OperatorSessionRunsAsPrinted) {
#ifdef VANTRELD_TEST_SANITIZED
    GTEST_SKIP() << "sanitizer build: its runtime writes its reports below the /tmp that the "
                    "session replaces, as a user who may not";
#endif
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to make the namespaces and run the session as nobody";
    std::vector<Step> steps =
        Steps(Block(Lines(TEST_SOURCE_DIR "/../README.md"), "<!-- operator session", "```", "```"));
    ASSERT_GE(steps.size(), 5u) << "the session was not found";
    std::string script = "exec 2>&1\n";
    std::string expected;
    for (const Step& step : steps) {
        script += step.command + "\n";
        expected += step.output;
    }
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0); // the session's daemon too, for the kill at the end
        dup2(fds[1], 1);
        std::string error = PrepareOperatorSession();
        if (!error.empty()) {
            printf("setup failed: %s\n", error.c_str());
            fflush(stdout);
            _exit(2);
        }
        char* const environment[] = {(char*)"PATH=/usr/bin:/bin", (char*)"HOME=/tmp/operator",
                                     nullptr};
        execle("/bin/sh", "sh", "-c", script.c_str(), (char*)nullptr, environment);
        _exit(3);
    }
    close(fds[1]);
    std::string output;
    for (long deadline = daemontest::NowMs() + 30000; daemontest::NowMs() < deadline;) {
        struct pollfd wait = {fds[0], POLLIN, 0};
        if (poll(&wait, 1, 1000) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, (size_t)n);
    }
    close(fds[0]);
    int status = 0;
    if (waitpid(child, &status, WNOHANG) != child) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    kill(-child, SIGKILL); // whatever the session left running
    EXPECT_EQ(output, expected);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
