#include "batch/interruption.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace vuredare::batch {

namespace {

// Only Ctrl+C: SIGTERM keeps ending the process at once, so that a run stuck
// where no request is looked at (inside a driver) still ends when told to.
constexpr int kSignal = SIGINT;

// The write end of the pipe the handler reports on; -1 when none is set up.
volatile sig_atomic_t reportDescriptor = -1;
struct sigaction previousAction {};

void onSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    if (reportDescriptor >= 0) [[maybe_unused]]
        const ssize_t written = ::write(reportDescriptor, &byte, 1);
    // Only the first signal is caught: the next one ends the process.
    ::sigaction(kSignal, &previousAction, nullptr);
    errno = savedErrno;
}

} // namespace

void Interruption::request()
{
    if (requested_)
        return;
    requested_ = true;
    emit wasRequested();
}

InterruptSignals::InterruptSignals(Interruption& interruption) : interruption_(interruption)
{
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // then Ctrl+C keeps its usual effect
    reportDescriptor = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { deliver(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(kSignal, &action, &previousAction);
}

InterruptSignals::~InterruptSignals()
{
    if (pipe_[0] < 0)
        return;
    ::sigaction(kSignal, &previousAction, nullptr);
    reportDescriptor = -1;
    notifier_.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void InterruptSignals::deliver()
{
    char byte = 0;
    if (::read(pipe_[0], &byte, 1) == 1)
        interruption_.request();
}

} // namespace vuredare::batch
