#include "platform/qt_scheduler.h"

#include <QTimer>

namespace vuredare {

namespace {

// Owns its QTimer until cancelled. The timer is deleted later, not at once,
// because the handle may be dropped by the very callback the timer is running.
class TimerCall : public ScheduledCall {
public:
    TimerCall(int intervalMs, bool repeating, std::function<void()> callback) : timer_(new QTimer)
    {
        timer_->setSingleShot(!repeating);
        timer_->setTimerType(repeating ? Qt::PreciseTimer : Qt::CoarseTimer);
        timer_->setInterval(intervalMs);
        QObject::connect(timer_, &QTimer::timeout, timer_, std::move(callback));
        timer_->start();
    }
    ~TimerCall() override
    {
        timer_->stop();
        timer_->deleteLater();
    }
    TimerCall(const TimerCall&) = delete;
    TimerCall& operator=(const TimerCall&) = delete;

private:
    QTimer* timer_;
};

} // namespace

QtScheduler::QtScheduler()
{
    clock_.start();
}

qint64 QtScheduler::now() const
{
    return clock_.elapsed();
}

ScheduledCallPtr QtScheduler::callAfter(int delayMs, std::function<void()> callback)
{
    return std::make_unique<TimerCall>(delayMs, false, std::move(callback));
}

ScheduledCallPtr QtScheduler::everyFrame(std::function<void()> callback)
{
    return std::make_unique<TimerCall>(kFrameIntervalMs, true, std::move(callback));
}

} // namespace vuredare
