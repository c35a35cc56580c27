// Makes chosen system calls fail in this process, as an old kernel or a
// strict sandbox would, so that tests can reach the paths taken then.
#ifndef SECCOMP_HELPERS_H
#define SECCOMP_HELPERS_H

#include <vector>

namespace seccomptest {

struct DeniedCall {
    int number; // a SYS_ constant
    int error;  // the errno it fails with
};

// Installs a filter that makes each call fail with its error, on every
// thread of the process when allThreads is set, else on the calling one.
// The filter cannot be removed: call it in a child process. Returns true
// on success.
bool DenySystemCalls(const std::vector<DeniedCall>& calls, bool allThreads);

} // namespace seccomptest

#endif
