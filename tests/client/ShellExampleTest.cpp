// The vantreldctl sessions printed in the README and in vantreldctl(1) run
// as printed: each "$ " line is given to sh with vantreldctl on the PATH and
// a fresh daemon as the default port's, and must print exactly the lines
// that follow it (standard error included, as a terminal shows it).
#include "DaemonHelpers.h"
#include "ProcessHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

} // namespace
