#include "batch/interruption.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace vuredare::batch {

namespace {

constexpr std::array kSignals = {SIGINT, SIGTERM};

// The write end of the pipe the handler reports on; -1 when none is set up.
volatile sig_atomic_t reportDescriptor = -1;
std::array<struct sigaction, kSignals.size()> previousActions{};

void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (reportDescriptor >= 0)
        [[maybe_unused]] const ssize_t written = ::write(reportDescriptor, &byte, 1);
    // Only the first signal is caught: the next one ends the process.
    for (size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &previousActions[i], nullptr);
    errno = savedErrno;
}

} // namespace

void Interruption::request(int signalNumber)
{
    if (requested_)
        return;
    requested_ = true;
    signal_ = signalNumber;
    emit wasRequested();
}

InterruptSignals::InterruptSignals(Interruption& interruption) : interruption_(interruption)
{
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        return;  // then signals keep their usual effect
    reportDescriptor = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { deliver(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &action, &previousActions[i]);
}

InterruptSignals::~InterruptSignals()
{
    if (pipe_[0] < 0)
        return;
    for (size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &previousActions[i], nullptr);
    reportDescriptor = -1;
    notifier_.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void InterruptSignals::deliver()
{
    unsigned char byte = 0;
    if (::read(pipe_[0], &byte, 1) == 1)
        interruption_.request(byte);
}

} // namespace vuredare::batch
