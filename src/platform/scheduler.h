#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

namespace vuredare {

// A call waiting in a Scheduler. Destroying it cancels the call; a callback
// may destroy the handle that called it.
class ScheduledCall {
public:
    virtual ~ScheduledCall() = default;
};
using ScheduledCallPtr = std::unique_ptr<ScheduledCall>;

// The clock and timers behind every debounce, delay and animation. Callbacks
// run on the UI thread. Tests drive a scripted one instead of waiting.
class Scheduler {
public:
    // About 60 frames a second.
    static constexpr int kFrameIntervalMs = 16;

    virtual ~Scheduler() = default;
    // Milliseconds on a clock that only moves forward.
    virtual qint64 now() const = 0;
    // Calls `callback` once, `delayMs` from now.
    [[nodiscard]] virtual ScheduledCallPtr callAfter(int delayMs, std::function<void()> callback) = 0;
    // Calls `callback` on every frame from the next one on.
    [[nodiscard]] virtual ScheduledCallPtr everyFrame(std::function<void()> callback) = 0;
};

} // namespace vuredare
