// The clock behind the debounces and animations: the program's QTimer-backed
// scheduler, the tests' manual one, and the animations built on either.

#include "manual_scheduler.h"
#include "platform/animation.h"
#include "platform/qt_scheduler.h"

#include <QSignalSpy>
#include <QtTest>

using namespace vuredare;
using namespace vuredare::test;

// The first three tests run against real time, so they wait with the QTRY macros and check counts
// and order, not exact times. The others move a ManualScheduler by hand and can name the exact
// millisecond of each step.
class SchedulingTest : public QObject {
    Q_OBJECT

private slots:
    // ---- The program's scheduler

    void aCallRunsOnceAndADroppedOneNever()
    {
        QtScheduler scheduler;
        int kept = 0, dropped = 0;
        ScheduledCallPtr keptCall = scheduler.callAfter(30, [&] { ++kept; });
        ScheduledCallPtr droppedCall = scheduler.callAfter(5, [&] { ++dropped; });
        // Due at 5 ms, well before the kept call at 30 ms, so a drop that failed to cancel would
        // already show in the count by the final check.
        droppedCall.reset();
        QTRY_COMPARE(kept, 1);
        // A later call has come and gone: the first could not fire again unseen.
        bool later = false;
        ScheduledCallPtr laterCall = scheduler.callAfter(30, [&] { later = true; });
        QTRY_VERIFY(later);
        QCOMPARE(kept, 1);
        QCOMPARE(dropped, 0);
    }

    // The callback destroys the handle of the call that is still running, then touches its
    // captures again. This works only if the scheduler keeps the callback alive until it returns.
    // The final check also shows that a delay of 0 does not run inside callAfter(): the handle
    // would then be assigned after the reset and stay set.
    void aCallMayDropItsOwnHandle()
    {
        QtScheduler scheduler;
        int runs = 0;
        ScheduledCallPtr call;
        call = scheduler.callAfter(0, [&] {
            call.reset();
            ++runs;
        });
        QTRY_COMPARE(runs, 1);
        QVERIFY(!call);
    }

    void framesTickUntilDropped()
    {
        QtScheduler scheduler;
        int ticks = 0;
        ScheduledCallPtr frames = scheduler.everyFrame([&] { ++ticks; });
        QTRY_VERIFY(ticks >= 3);
        frames.reset();
        // Taken after the drop, so a tick during the next three frame intervals would make the
        // counts differ.
        const int stopped = ticks;
        bool later = false;
        ScheduledCallPtr laterCall = scheduler.callAfter(3 * Scheduler::kFrameIntervalMs, [&] { later = true; });
        QTRY_VERIFY(later);
        QCOMPARE(ticks, stopped);
    }

    // ---- The tests' scheduler

    void manualCallsRunAtTheirTimeInOrder()
    {
        ManualScheduler clock;
        QStringList ran;
        auto late = clock.callAfter(50, [&] { ran << QStringLiteral("late@%1").arg(clock.now()); });
        auto first = clock.callAfter(20, [&] { ran << QStringLiteral("first@%1").arg(clock.now()); });
        // Due at the same millisecond as the call before it; the order of adding decides which
        // runs first.
        auto second = clock.callAfter(20, [&] { ran << QStringLiteral("second@%1").arg(clock.now()); });
        ScheduledCallPtr next;
        auto chained = clock.callAfter(10, [&] {
            // Added while the clock moves: runs within the same advance when due.
            ran << QStringLiteral("chain@%1").arg(clock.now());
            next = clock.callAfter(5, [&] { ran << QStringLiteral("next@%1").arg(clock.now()); });
        });
        // Stops one short of 20: the call at 10 adds one for 10 + 5 = 15, still within this step,
        // while the pair at 20 must wait.
        clock.advance(19);
        QCOMPARE(ran, (QStringList{"chain@10", "next@15"}));
        QCOMPARE(clock.now(), 19);
        clock.advance(1);
        QCOMPARE(ran, (QStringList{"chain@10", "next@15", "first@20", "second@20"}));
        late.reset();
        // With the late call dropped nothing is left to run, so the count stays at 4.
        clock.flush();
        QCOMPARE(ran.size(), 4);
        QCOMPARE(clock.waiting(), 0);
    }

    void manualFramesTickEvery16MsAndFlushLeavesThemRunning()
    {
        ManualScheduler clock;
        QList<qint64> ticks;
        auto frames = clock.everyFrame([&] { ticks << clock.now(); });
        int done = 0;
        auto call = clock.callAfter(40, [&] { ++done; });
        // Flushing moves the clock to the one-off call at 40 and no further. The frames at 16 and
        // 32 tick on the way, and the one due at 48 stays pending without holding up the return.
        clock.flush();
        QCOMPARE(done, 1);
        QCOMPARE(clock.now(), 40);
        QCOMPARE(ticks, (QList<qint64>{16, 32}));
        clock.runDue();
        QCOMPARE(ticks.size(), 2);
        clock.advance(8);
        QCOMPARE(ticks, (QList<qint64>{16, 32, 48}));
        frames.reset();
        clock.advance(100);
        QCOMPARE(ticks.size(), 3);
    }

    // ---- Animations

    void aTransitionStepsEachFrameAndLandsOnTime()
    {
        ManualScheduler clock;
        Transition transition(clock, 100);
        QList<double> values;
        connect(&transition, &Transition::valueChanged, this, [&](double value) { values << value; });
        QSignalSpy finished(&transition, &Transition::finished);
        transition.start(1, 0);
        QCOMPARE(values, QList<double>{1.0});
        clock.advance(99);
        QVERIFY(transition.isRunning());
        QCOMPARE(finished.count(), 0);
        // The start value comes at once, then one value per whole frame: 99 / 16 = 6 ticks, the
        // last at 96, so 7 values.
        QCOMPARE(values.size(), 1 + 99 / Scheduler::kFrameIntervalMs);
        for (qsizetype i = 1; i < values.size(); ++i)
            QVERIFY(values[i] < values[i - 1] && values[i] > 0);
        // 100 is not a multiple of 16, so a transition that ended only on a frame would land at
        // 112 instead.
        clock.advance(1);
        QCOMPARE(values.last(), 0.0);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!transition.isRunning());
        const qsizetype landed = values.size();
        clock.advance(100);
        QCOMPARE(values.size(), landed);
    }

    void aRestartedTransitionDropsTheOneUnderWay()
    {
        ManualScheduler clock;
        Transition transition(clock, 100);
        QSignalSpy finished(&transition, &Transition::finished);
        double value = -1;
        connect(&transition, &Transition::valueChanged, this, [&](double next) { value = next; });
        transition.start(0, 1);
        clock.advance(50);
        // Restarted at 50, it is due to end at 150. The next step stops at 149, past the 100 where
        // the first run would have ended, so a leftover of that run would show as an early finish.
        transition.start(value, 0);
        clock.advance(99);
        QCOMPARE(finished.count(), 0);
        clock.advance(1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(value, 0.0);
        transition.start(0, 1);
        // A stopped transition must not report that it finished, so the count stays at 1 however
        // far the clock moves.
        transition.stop();
        clock.advance(200);
        QCOMPARE(finished.count(), 1);
    }

    void aRepeatingAnimationWrapsAroundItsDuration()
    {
        ManualScheduler clock;
        clock.advance(1000); // started at any time, it counts from its start
        RepeatingAnimation animation(clock, 80);
        QList<double> values;
        connect(&animation, &RepeatingAnimation::ticked, this, [&](double value) { values << value; });
        animation.start();
        QVERIFY(animation.isRunning());
        clock.advance(96);
        // Each tick is the time since the start over 80: 16 / 80 = 0.2, up to 64 / 80 = 0.8. At 80
        // it wraps to 0.0 rather than showing 1.0, and 96 gives 0.2 again.
        QCOMPARE(values, (QList<double>{0.2, 0.4, 0.6, 0.8, 0.0, 0.2}));
        animation.stop();
        QVERIFY(!animation.isRunning());
        clock.advance(96);
        QCOMPARE(values.size(), 6);
    }
};

QTEST_GUILESS_MAIN(SchedulingTest)
#include "tst_scheduling.moc"
