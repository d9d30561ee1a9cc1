#pragma once

#include "platform/scheduler.h"

#include <QElapsedTimer>

namespace vuredare {

// The scheduler of the running program: QTimer and the monotonic clock.
class QtScheduler : public Scheduler {
public:
    QtScheduler();
    qint64 now() const override;
    ScheduledCallPtr callAfter(int delayMs, std::function<void()> callback) override;
    ScheduledCallPtr everyFrame(std::function<void()> callback) override;

private:
    QElapsedTimer clock_;
};

} // namespace vuredare
