/*
 * Builds a classic BPF program from the list of calls and loads it as a seccomp filter; calls that
 * are not listed, and calls made under another architecture, stay allowed.
 */
#include "SeccompHelpers.h"

#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace seccomptest {

bool DenySystemCalls(const std::vector<DeniedCall>& calls, bool allThreads)
{
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const DeniedCall& call : calls) {
        // The offsets count instructions to skip: a match falls through to the errno return, a
        // mismatch jumps over it to the next pair.
        program.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call.number), 0, 1));
        program.push_back(
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(call.error)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    unsigned flags = allThreads ? SECCOMP_FILTER_FLAG_TSYNC : 0;
    // With TSYNC, a thread that cannot be synchronised is reported by its positive id, so only 0
    // means success.
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &filter) == 0;
}

} // namespace seccomptest
