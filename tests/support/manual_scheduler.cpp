/*
 * Runs one-off and repeating callbacks on a clock moved by the test instead of by real time. Both
 * kinds become entries in one list, told apart by a period of 0 or more, and the caller's handle
 * cancels its entry when dropped. advance() picks the earliest due entry, sets the clock to its
 * time and runs it, until none is due by the target; flush() repeats that up to each next one-off
 * call.
 */
#include "manual_scheduler.h"

#include <QtGlobal>

#include <algorithm>

namespace vuredare::test {

namespace {
// More one-off calls than any test sets off: beyond it a call keeps re-arming
// itself and flush() would never end.
constexpr int kFlushLimit = 100000;
} // namespace

// Holds its entry weakly, so it may outlive it. Dropping it only marks the entry; the list is left
// alone, which keeps a drop from inside a callback harmless to the loop in advance().
class ManualScheduler::Handle : public ScheduledCall {
public:
    explicit Handle(std::weak_ptr<Entry> entry) : entry_(std::move(entry)) {}
    ~Handle() override
    {
        if (auto entry = entry_.lock())
            entry->cancelled = true;
    }

private:
    std::weak_ptr<Entry> entry_;
};

ScheduledCallPtr ManualScheduler::add(qint64 due, qint64 period, std::function<void()> callback)
{
    auto entry = std::make_shared<Entry>(Entry{due, period, std::move(callback), added_++});
    entries_.push_back(entry);
    return std::make_unique<Handle>(entry);
}

ScheduledCallPtr ManualScheduler::callAfter(int delayMs, std::function<void()> callback)
{
    // A negative delay counts as 0. Even then the callback waits for the clock to be advanced and
    // does not run here.
    return add(now_ + std::max(delayMs, 0), 0, std::move(callback));
}

ScheduledCallPtr ManualScheduler::everyFrame(std::function<void()> callback)
{
    return add(now_ + kFrameIntervalMs, kFrameIntervalMs, std::move(callback));
}

std::shared_ptr<ManualScheduler::Entry> ManualScheduler::nextDueBy(qint64 time) const
{
    std::shared_ptr<Entry> next;
    for (const auto& entry : entries_) {
        if (entry->cancelled || entry->due > time)
            continue;
        if (!next || entry->due < next->due || (entry->due == next->due && entry->order < next->order))
            next = entry;
    }
    return next;
}

void ManualScheduler::forgetCancelled()
{
    std::erase_if(entries_, [](const auto& entry) { return entry->cancelled; });
}

void ManualScheduler::advance(qint64 ms)
{
    const qint64 target = now_ + std::max<qint64>(ms, 0);
    while (const std::shared_ptr<Entry> entry = nextDueBy(target)) {
        // Set before the callback runs, so that calls it adds count from its own due time, not
        // from the target.
        now_ = entry->due;
        if (entry->period > 0) {
            entry->due += entry->period;
            // A fresh order puts the next tick behind calls already added for that same
            // millisecond.
            entry->order = added_++;
        } else {
            entry->cancelled = true; // it runs now and never again
        }
        // A copy: the callback may drop its own handle, or add calls.
        const std::function<void()> callback = entry->callback;
        callback();
        forgetCancelled();
    }
    now_ = target;
}

void ManualScheduler::flush()
{
    for (int run = 0; run < kFlushLimit; ++run) {
        qint64 next = -1;
        for (const auto& entry : entries_)
            if (!entry->cancelled && entry->period == 0 && (next < 0 || entry->due < next))
                next = entry->due;
        // Only frames or nothing remain; frames re-arm forever, so waiting for them would never
        // end.
        if (next < 0)
            return;
        advance(next - now_);
    }
    qFatal("ManualScheduler::flush: calls keep re-arming themselves");
}

int ManualScheduler::waiting() const
{
    return int(std::count_if(entries_.begin(), entries_.end(),
                             [](const auto& entry) { return !entry->cancelled && entry->period == 0; }));
}

} // namespace vuredare::test
