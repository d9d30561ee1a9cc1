#include "platform/animation.h"

namespace vuredare {

namespace {
constexpr int kFrameIntervalMs = 16;
}

RepeatingAnimation::RepeatingAnimation(int durationMs, QObject* parent)
    : QObject(parent), durationMs_(durationMs)
{
    ticker_.setInterval(kFrameIntervalMs);
    ticker_.setTimerType(Qt::PreciseTimer);
    connect(&ticker_, &QTimer::timeout, this, [this] { emit ticked(value()); });
}

void RepeatingAnimation::start()
{
    clock_.start();
    ticker_.start();
}

void RepeatingAnimation::stop()
{
    ticker_.stop();
}

double RepeatingAnimation::value() const
{
    if (!clock_.isValid())
        return 0;
    return double(clock_.elapsed() % durationMs_) / durationMs_;
}

} // namespace vuredare
