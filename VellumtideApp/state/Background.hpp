// The one way work leaves the main thread and its result comes back to it.
//
// Work goes to a runner: Qt's thread pool for what the user waits to see, a lane of one
// thread for what must keep its order (the usage history's reads and writes); tests hand
// in runners that run the work at once or when the test says. Threads that are no runner
// of ours (the engine's queue, the file watcher's inotify loop) hand their results back
// through `backOn` alone. Either way a result reaches the main thread through its event
// loop, and is dropped when the object it was for is gone by then.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

namespace vt {

class Background {
public:
    // Runs a job off the main thread, or in tests at once or when the test says.
    using Runner = std::function<void(std::function<void()> job)>;

    // A thread of its own that runs jobs one at a time, in the order given. Its
    // destruction waits for the jobs already given, so that none is lost at quit.
    class Lane {
    public:
        Lane();
        ~Lane();
        Lane(const Lane&) = delete;
        Lane& operator=(const Lane&) = delete;

        Runner runner();
        // Returns once every job given so far has run.
        void waitForQueued();

    private:
        QThreadPool pool_;
    };

    // Qt's thread pool, ahead of the work waiting there: the user is looking.
    static Runner userInitiated();

    // A callback that any thread may call: it calls `handle` with the result on the main
    // thread, unless `context` (an object of the main thread) is gone by then.
    template <typename Result>
    static std::function<void(Result)> backOn(QObject* context, std::function<void(Result)> handle) {
        // The pointer is only copied off the main thread and only read on it. The call
        // goes through the application object, which outlives every context.
        return [context = QPointer<QObject>(context), handle = std::move(handle)](Result result) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [context, handle, result = std::move(result)]() mutable {
                    if (context) handle(std::move(result));
                },
                Qt::QueuedConnection);
        };
    }

    // Runs `work` by `runner` and calls `done` on the main thread with its result, or with
    // none when it threw, so that whoever waits for the answer always gets one.
    template <typename Result>
    static void run(const Runner& runner, std::function<Result()> work, QObject* context,
                    std::function<void(std::optional<Result>)> done) {
        runner([work = std::move(work), back = backOn(context, std::move(done))] {
            std::optional<Result> result;
            try {
                result = work();
            } catch (...) {
                // The caller learns of the failure through the empty result.
            }
            back(std::move(result));
        });
    }
};

}  // namespace vt
