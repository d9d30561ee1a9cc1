#pragma once

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <utility>

namespace vuredare {

// Runs `work` on a worker thread and hands its result to `done` on the UI
// thread. `work` must touch no state of the screen.
template <typename T, typename Work>
void runInBackground(Work&& work, std::function<void(T)> done)
{
    auto* watcher = new QFutureWatcher<T>(QCoreApplication::instance());
    QObject::connect(watcher, &QFutureWatcher<T>::finished, watcher, [watcher, done = std::move(done)] {
        done(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(std::forward<Work>(work)));
}

// Runs `callback` on the UI thread on a later turn of the event loop.
void later(std::function<void()> callback);

} // namespace vuredare
