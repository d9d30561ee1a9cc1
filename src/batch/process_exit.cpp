#include "batch/process_exit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vuredare::batch {

namespace {

// The holder runs on this stack, in the memory it shares, with the C
// library's thread state of the thread that started it: it makes system calls
// only, and every signal stays blocked in it.
constexpr size_t kHolderStackBytes = size_t(64) * 1024;
alignas(64) char holderStack[kHolderStackBytes];
// A descriptor that turns readable once the tool's process has exited.
int exitedTool = -1;

int holdMemoryUntilToolExited(void* /*unused*/)
{
    // Its copies of the tool's descriptors would keep the caller's pipes and
    // files open after the tool has gone.
    const auto watched = unsigned(exitedTool);
    if (watched > 0)
        syscall(SYS_close_range, 0U, watched - 1, 0U);
    syscall(SYS_close_range, watched + 1, ~0U, 0U);
    pollfd exited{exitedTool, POLLIN, 0};
    while (syscall(SYS_poll, &exited, 1, -1) < 0) {
    }
    syscall(SYS_exit, 0);
    return 0;
}

} // namespace

void exitBeforeTeardown(int code)
{
    std::fflush(nullptr);
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    exitedTool = int(syscall(SYS_pidfd_open, getpid(), 0U));
    if (exitedTool >= 0)
        clone(holdMemoryUntilToolExited, holderStack + kHolderStackBytes, CLONE_VM | SIGCHLD, nullptr);
    std::_Exit(code);
}

} // namespace vuredare::batch
