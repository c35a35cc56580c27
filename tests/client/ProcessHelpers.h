// Runs a program to its end with its output captured, for the tests of
// vantreldctl and of the shell examples. Every run is bounded: a program
// still running at the time limit is killed, and always reaped.
#ifndef VANTRELD_TESTS_PROCESSHELPERS_H
#define VANTRELD_TESTS_PROCESSHELPERS_H

#include <string>
#include <vector>

namespace clienttest {

struct ProgramRun {
    int status = -1;       // exit status; -1 when killed or ended by a signal
    bool timedOut = false; // the time limit ended it
    long elapsedMs = 0;
    long maxResidentKb = 0; // the program's peak resident size
    std::string out;
    std::string err;
};

// argv[0] is the program's path. environment: "NAME=value" entries that
// replace or add to this process's environment.
ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment, long timeoutMs);

} // namespace clienttest

#endif
