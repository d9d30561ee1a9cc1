/*
 * Turns the scheduler's clock and frame callbacks into animation values. Both classes work each
 * value out from the time elapsed since start(), so late frames change how often values are
 * emitted, not their course. Transition adds a timed call that ends the move exactly on its
 * target.
 */
#include "platform/animation.h"

#include <algorithm>

namespace vuredare {

RepeatingAnimation::RepeatingAnimation(Scheduler& scheduler, int durationMs, QObject* parent)
    : QObject(parent), scheduler_(scheduler), durationMs_(durationMs)
{
}

void RepeatingAnimation::start()
{
    startedAt_ = scheduler_.now();
    frames_ = scheduler_.everyFrame([this] { emit ticked(value()); });
}

void RepeatingAnimation::stop()
{
    frames_.reset();
}

double RepeatingAnimation::value() const
{
    if (startedAt_ < 0)
        return 0;
    // With a duration of 1000 ms, 2300 ms after the start gives 300 / 1000 = 0.3. The duration
    // must not be 0.
    return double((scheduler_.now() - startedAt_) % durationMs_) / durationMs_;
}

Transition::Transition(Scheduler& scheduler, int durationMs, QObject* parent)
    : QObject(parent), scheduler_(scheduler), durationMs_(durationMs)
{
}

void Transition::start(double from, double to)
{
    from_ = from;
    to_ = to;
    startedAt_ = scheduler_.now();
    frames_ = scheduler_.everyFrame([this] { step(); });
    end_ = scheduler_.callAfter(durationMs_, [this] { land(); });
    emit valueChanged(from_);
}

void Transition::stop()
{
    frames_.reset();
    end_.reset();
}

void Transition::step()
{
    // A frame may come after the time is up but before land(), so progress is capped to keep from
    // passing the target.
    const double progress = std::min(1.0, double(scheduler_.now() - startedAt_) / durationMs_);
    emit valueChanged(from_ + (to_ - from_) * progress);
}

void Transition::land()
{
    // Stopped first, so that handlers of the signals below find isRunning() false.
    stop();
    emit valueChanged(to_);
    emit finished();
}

} // namespace vuredare
