#pragma once

#include "base/result.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vuredare {

// A fixed set of threads that run the tasks posted to them, first posted first
// run. Its threads are made at once, with std::thread, so that a thread the
// system cannot make is an error here; a thread pool that makes its threads
// on demand (QThreadPool) would instead leave the task unrun and its caller
// waiting for ever.
class WorkerThreads {
public:
    using Task = std::function<void()>;
    // Makes one thread running `body`; throws std::system_error when it cannot.
    using ThreadMaker = std::function<std::thread(Task body)>;

    static std::thread makeThread(Task body);

    // As many threads as the system makes, up to `count`; an error, with the
    // system's reason, when it makes none.
    static Result<std::shared_ptr<WorkerThreads>> start(int count, const ThreadMaker& maker = makeThread);

    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    // Waits for the tasks that are running; those not yet begun are dropped.
    ~WorkerThreads();

    int count() const { return int(threads_.size()); }
    // Why fewer threads than asked for were made; empty when all were.
    const QString& shortfall() const { return shortfall_; }

    void post(Task task);
    // Returns once no task is waiting or running, and the last one's
    // captures are gone too (a file they hold may go with them).
    void waitUntilIdle();

private:
    WorkerThreads() = default;
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Task> tasks_;
    int running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    QString shortfall_;
};

} // namespace vuredare
