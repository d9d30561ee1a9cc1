#include "pipeline/parallel.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace vuredare {

namespace {

// What the caller and its helpers share. Helpers that start after the last
// piece was taken find nothing to do, so it outlives the call.
struct Pieces {
    Pieces(std::size_t count, const std::function<void(std::size_t)>& piece) : count(count), piece(piece) {}

    // Takes pieces until none is left.
    void drain()
    {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                piece(i);
            } catch (...) {
                const std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
            }
            if (++done == count) {
                const std::lock_guard lock(mutex);
                allDone.notify_all();
            }
        }
    }

    void waitForAll()
    {
        std::unique_lock lock(mutex);
        allDone.wait(lock, [this] { return done == count; });
        if (failure)
            std::rethrow_exception(failure);
    }

    const std::size_t count;
    const std::function<void(std::size_t)>& piece; // called only before the last piece is done
    std::atomic<std::size_t> next = 0;
    std::atomic<std::size_t> done = 0;
    std::mutex mutex;
    std::condition_variable allDone;
    std::exception_ptr failure;
};

} // namespace

WorkerThreads* pipelinePool()
{
    static const std::shared_ptr<WorkerThreads> pool = [] {
        Result<std::shared_ptr<WorkerThreads>> started = WorkerThreads::start(QThread::idealThreadCount());
        return started.ok() ? started.value() : nullptr;
    }();
    return pool.get();
}

void forEachPiece(std::size_t count, const std::function<void(std::size_t)>& piece, WorkerThreads* pool)
{
    if (!pool || count <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            piece(i);
        return;
    }
    const auto pieces = std::make_shared<Pieces>(count, piece);
    const std::size_t helpers = std::min(count - 1, std::size_t(pool->count()));
    for (std::size_t i = 0; i < helpers; ++i)
        pool->post([pieces] { pieces->drain(); });
    pieces->drain();
    pieces->waitForAll();
}

} // namespace vuredare
