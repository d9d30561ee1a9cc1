#pragma once

#include "platform/scheduler.h"

#include <memory>
#include <vector>

namespace vuredare::test {

// A scheduler whose clock moves only when the test moves it. Calls run inside
// advance() and flush(), each at its own time and in the order they fall due.
class ManualScheduler : public Scheduler {
public:
    qint64 now() const override { return now_; }
    ScheduledCallPtr callAfter(int delayMs, std::function<void()> callback) override;
    ScheduledCallPtr everyFrame(std::function<void()> callback) override;

    // Moves the clock on by `ms`, running every call that falls due on the way.
    void advance(qint64 ms);
    // Runs the calls that are due now.
    void runDue() { advance(0); }
    // Moves the clock on until no one-off call is waiting; frames tick on the way.
    void flush();
    // One-off calls still waiting.
    int waiting() const;

private:
    struct Entry {
        qint64 due;
        qint64 period; // 0 for a one-off call
        std::function<void()> callback;
        quint64 order;
        bool cancelled = false;
    };
    class Handle;

    ScheduledCallPtr add(qint64 due, qint64 period, std::function<void()> callback);
    std::shared_ptr<Entry> nextDueBy(qint64 time) const;
    void forgetCancelled();

    qint64 now_ = 0;
    quint64 added_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
};

} // namespace vuredare::test
