// Work a view hands off the main thread, and its result brought back to it. The default
// runner puts the work ahead of other waiting work in Qt's thread pool (the user is
// looking); tests hand in runners that finish at once or when the test says so.
#pragma once

#include <functional>
#include <utility>

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/qtconcurrenttask.h>

namespace vt {

// Runs `work` off the main thread and hands back its future.
template <typename T>
using BackgroundRunner = std::function<QFuture<T>(std::function<T()> work)>;

template <typename T>
BackgroundRunner<T> userInitiatedRunner() {
    return [](std::function<T()> work) { return QtConcurrent::task(std::move(work)).withPriority(1).spawn(); };
}

// Calls `done` with the result on `context`'s thread once `future` has one; nothing when
// the future ends without a result or `context` is gone by then.
template <typename T>
void whenReady(QObject* context, QFuture<T> future, std::function<void(T)> done) {
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        QFuture<T> finished = watcher->future();
        if (finished.resultCount() == 0) return;
        done(finished.takeResult());
    });
    watcher->setFuture(std::move(future));
}

}  // namespace vt
