/*
 * Runs posted tasks on a fixed set of threads that share one queue. mutex_ guards the queue,
 * running_ and stopping_; post() signals wake_ for the workers, and the worker that finishes the
 * last task signals idle_ for waitUntilIdle(). Destruction empties the queue, wakes every worker
 * and joins it.
 */
#include "pipeline/worker_threads.h"

#include <system_error>

namespace vuredare {

std::thread WorkerThreads::makeThread(Task body)
{
    return std::thread(std::move(body));
}

Result<std::shared_ptr<WorkerThreads>> WorkerThreads::start(int count, const ThreadMaker& maker)
{
    std::shared_ptr<WorkerThreads> workers(new WorkerThreads);
    QString reason;
    for (int i = 0; i < count; ++i) {
        try {
            // Captures a plain pointer: a shared one held by the threads would keep the object
            // alive, and the destructor that ends them would not run.
            workers->threads_.push_back(maker([raw = workers.get()] { raw->work(); }));
        } catch (const std::system_error& error) {
            reason = QString::fromLocal8Bit(error.code().message());
            break;
        }
    }
    if (workers->threads_.empty())
        return Result<std::shared_ptr<WorkerThreads>>::failure(QStringLiteral("cannot start a worker thread: ") + reason);
    if (workers->count() < count)
        workers->shortfall_ = QStringLiteral("only %1 of %2 worker threads could be started (%3)")
                                  .arg(workers->count())
                                  .arg(count)
                                  .arg(reason);
    return workers;
}

WorkerThreads::~WorkerThreads()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void WorkerThreads::post(Task task)
{
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerThreads::work()
{
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_)
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            // Counted under the same lock that took the task, so waitUntilIdle() cannot find the
            // queue empty while a task is in hand but uncounted.
            ++running_;
        }
        // Runs unlocked, so a task may post others. It must not throw, as an exception leaving the
        // thread's function ends the program.
        task();
        task = nullptr;
        const std::lock_guard lock(mutex_);
        if (--running_ == 0 && tasks_.empty())
            idle_.notify_all();
    }
}

// Not to be called from a task, which is itself counted in running_ and would wait for its own
// end.
void WorkerThreads::waitUntilIdle()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0 && tasks_.empty(); });
}

} // namespace vuredare
