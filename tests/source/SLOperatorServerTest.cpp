#include "SLOperatorServer.h"
#include "SeccompHelpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int kEpochsPerProcess = 4;

// In a child without getrandom(2), makes kEpochsPerProcess epochs and
// writes them to the pipe; an all-zero record says the filter did not take.
void MakeEpochsWithoutGetrandom(int out)
{
    unsigned long long epochs[kEpochsPerProcess] = {};
    unsigned char probe = 0;
    bool denied = seccomptest::DenySystemCalls({{SYS_getrandom, ENOSYS}}, false) &&
                  syscall(SYS_getrandom, &probe, 1, 0) == -1 && errno == ENOSYS;
    for (int i = 0; denied && i < kEpochsPerProcess; ++i)
        epochs[i] = SLMakeEpoch();
    ssize_t written = write(out, epochs, sizeof epochs);
    _exit(written == static_cast<ssize_t>(sizeof epochs) ? 0 : 1);
}

} // namespace

// Without getrandom the epoch comes from the time and the process id: it
// must still differ between calls and between processes started together,
// or a consumer could take a restarted daemon for the one it knew.
TEST(SLMakeEpochTest, WithoutGetrandomEpochsStillDifferAcrossCallsAndProcesses)
{
    const int kProcesses = 3;
    std::set<unsigned long long> seen;
    for (int p = 0; p < kProcesses; ++p) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            MakeEpochsWithoutGetrandom(fds[1]);
        }
        close(fds[1]);
        unsigned long long epochs[kEpochsPerProcess] = {};
        ssize_t got = read(fds[0], epochs, sizeof epochs);
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof epochs));
        for (unsigned long long epoch : epochs) {
            ASSERT_NE(epoch, 0u) << "getrandom could not be denied, or the epoch was 0";
            EXPECT_TRUE(seen.insert(epoch).second) << "epoch " << epoch << " made twice";
        }
    }
}

TEST(SLMakeEpochTest, EpochsFromGetrandomDiffer)
{
    EXPECT_NE(SLMakeEpoch(), SLMakeEpoch());
}
