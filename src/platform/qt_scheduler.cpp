/*
 * Implements the program's clock and timers with QElapsedTimer and QTimer. callAfter() and
 * everyFrame() each return a TimerCall that runs its callback until the handle is destroyed, so a
 * caller has to keep the handle for as long as it wants the calls.
 */
#include "platform/qt_scheduler.h"

#include <QTimer>

#include <memory>

namespace vuredare {

namespace {

// Owns its QTimer until cancelled. Dropped by the very callback the timer is
// running, it leaves the timer to be deleted once that callback has returned.
class TimerCall : public ScheduledCall {
public:
    TimerCall(int intervalMs, bool repeating, std::function<void()> callback)
        : timer_(new QTimer), firing_(std::make_shared<bool>(false))
    {
        timer_->setSingleShot(!repeating);
        timer_->setTimerType(repeating ? Qt::PreciseTimer : Qt::CoarseTimer);
        timer_->setInterval(intervalMs);
        // The lambda holds its own share of the flag, so it can still be cleared after the
        // callback has destroyed the TimerCall.
        QObject::connect(timer_, &QTimer::timeout, timer_, [firing = firing_, callback = std::move(callback)] {
            *firing = true;
            callback();
            *firing = false;
        });
        timer_->start();
    }
    ~TimerCall() override
    {
        // Stopped first, because a timer left to deleteLater() lives until the event loop gets to
        // it and must not fire meanwhile. Deleting it at once while firing would destroy the
        // lambda that is still running.
        timer_->stop();
        if (*firing_)
            timer_->deleteLater();
        else
            delete timer_;
    }
    TimerCall(const TimerCall&) = delete;
    TimerCall& operator=(const TimerCall&) = delete;

private:
    QTimer* timer_;
    std::shared_ptr<bool> firing_;
};

} // namespace

QtScheduler::QtScheduler()
{
    clock_.start();
}

qint64 QtScheduler::now() const
{
    // Milliseconds since this scheduler was constructed, so the values are useful for differences
    // and not as a time of day.
    return clock_.elapsed();
}

ScheduledCallPtr QtScheduler::callAfter(int delayMs, std::function<void()> callback)
{
    return std::make_unique<TimerCall>(delayMs, false, std::move(callback));
}

ScheduledCallPtr QtScheduler::everyFrame(std::function<void()> callback)
{
    // The first call comes one interval from now, not at once.
    return std::make_unique<TimerCall>(kFrameIntervalMs, true, std::move(callback));
}

} // namespace vuredare
