#include "pipeline/worker_threads.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace vuredare;

namespace {

// Stands for what a task's captures hold (a temporary file is removed when its
// last holder goes): marks its end only after a while, so that a wait that
// ends with the task's body instead of its captures finds it unmarked.
struct SlowToRelease {
    std::atomic<int>& released;
    ~SlowToRelease()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++released;
    }
};

} // namespace

class WorkerThreadsTest : public QObject {
    Q_OBJECT

private slots:
    void idleMeansEveryTaskRunAndItsCapturesReleased_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("tasks");
        QTest::newRow("one thread, more tasks than it") << 1 << 3;
        QTest::newRow("more threads than tasks") << 4 << 2;
    }
    void idleMeansEveryTaskRunAndItsCapturesReleased()
    {
        QFETCH(int, threads);
        QFETCH(int, tasks);
        const Result<std::shared_ptr<WorkerThreads>> pool = WorkerThreads::start(threads);
        QVERIFY(pool.ok());
        std::atomic<int> ran = 0;
        std::atomic<int> released = 0;
        for (int i = 0; i < tasks; ++i) {
            auto held = std::make_shared<SlowToRelease>(released);
            pool.value()->post([held = std::move(held), &ran] { ++ran; });
        }
        pool.value()->waitUntilIdle();
        QCOMPARE(ran.load(), tasks);
        QCOMPARE(released.load(), tasks);
        // Idle already: returns at once, and the pool takes more work after.
        pool.value()->waitUntilIdle();
        pool.value()->post([&ran] { ++ran; });
        pool.value()->waitUntilIdle();
        QCOMPARE(ran.load(), tasks + 1);
    }
};

QTEST_GUILESS_MAIN(WorkerThreadsTest)
#include "tst_worker_threads.moc"
