#pragma once

#include "platform/scheduler.h"

#include <QObject>

namespace vuredare {

// A repeating animation whose value rises from 0 to 1 over its duration, jumps
// back to 0 and rises again. It ticks with the scheduler's frames.
class RepeatingAnimation : public QObject {
    Q_OBJECT
public:
    RepeatingAnimation(Scheduler& scheduler, int durationMs, QObject* parent = nullptr);

    void start();
    void stop();
    bool isRunning() const { return frames_ != nullptr; }
    double value() const;

signals:
    void ticked(double value);

private:
    Scheduler& scheduler_;
    int durationMs_;
    qint64 startedAt_ = -1;
    ScheduledCallPtr frames_;
};

// A value that moves in a straight line to a target over a fixed time, a step
// each frame, and lands on the target when the time is up.
class Transition : public QObject {
    Q_OBJECT
public:
    Transition(Scheduler& scheduler, int durationMs, QObject* parent = nullptr);

    // Starts a move from `from` to `to`, dropping the one under way.
    void start(double from, double to);
    void stop();
    bool isRunning() const { return end_ != nullptr; }

signals:
    void valueChanged(double value);
    void finished();

private:
    void step();
    void land();

    Scheduler& scheduler_;
    int durationMs_;
    double from_ = 0;
    double to_ = 0;
    qint64 startedAt_ = 0;
    ScheduledCallPtr frames_;
    ScheduledCallPtr end_;
};

} // namespace vuredare
